#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vetrolog::update {

// Minisign keys and signatures, checked with libsodium (Ed25519, and
// BLAKE2b-512 for prehashed signatures).

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 of the file; "Ed": over the file
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};  // over signature and trusted comment
};

// A public key given as the Base64 text of a whole minisign public-key file
// (comment line and key line: 152 characters). Throws std::runtime_error when
// it is not one.
PublicKey readPublicKey(std::string_view base64);

// A signature given as the Base64 text of a whole .minisig file. Throws
// std::runtime_error when it is not one.
Signature readSignature(std::string_view base64);

// Checks that `data` was signed by `key`: the key id first, then the
// signature, then the trusted comment's global signature. Throws
// std::runtime_error naming the first check that fails.
void verifySignature(const PublicKey& key, const Signature& signature, std::string_view data);

// The key id as minisign prints it (upper-case hex of the little-endian
// number, without leading zeros).
std::string keyIdText(const std::array<std::uint8_t, 8>& keyId);

}  // namespace vetrolog::update
