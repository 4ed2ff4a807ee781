#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vetrolog::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void requireSodium() {
  if (sodium_init() < 0) throw std::runtime_error("The signature library could not start.");
}

std::optional<std::string> fromBase64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // White space around and inside (line breaks of a wrapped text) is allowed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

template <std::size_t N>
void copyInto(std::array<std::uint8_t, N>& into, std::string_view from) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, into.begin());
}

}  // namespace

std::string keyIdText(const std::array<std::uint8_t, 8>& keyId) {
  // The id is a little-endian number, printed in hex without leading zeros.
  std::uint64_t number = 0;
  for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) number = (number << 8) | *byte;
  return fmt::format("{:X}", number);
}

PublicKey readPublicKey(std::string_view base64) {
  const std::runtime_error invalid("The update public key is not a minisign public key.");
  const std::optional<std::string> file = fromBase64(base64);
  if (!file) throw invalid;
  const std::vector<std::string> lines = linesOf(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) throw invalid;
  const std::optional<std::string> key = fromBase64(lines[1]);
  if (!key || key->size() != 42 || !key->starts_with("Ed")) throw invalid;
  PublicKey publicKey;
  copyInto(publicKey.keyId, std::string_view(*key).substr(2, 8));
  copyInto(publicKey.key, std::string_view(*key).substr(10, 32));
  return publicKey;
}

Signature readSignature(std::string_view base64) {
  const std::runtime_error invalid("The package's signature is not a minisign signature.");
  const std::optional<std::string> file = fromBase64(base64);
  if (!file) throw invalid;
  const std::vector<std::string> lines = linesOf(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw invalid;
  }
  const std::optional<std::string> signature = fromBase64(lines[1]);
  const std::optional<std::string> global = fromBase64(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64) throw invalid;

  Signature result;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "ED") {
    result.prehashed = true;
  } else if (algorithm == "Ed") {
    result.prehashed = false;
  } else {
    throw std::runtime_error("The package's signature uses an unknown algorithm.");
  }
  copyInto(result.keyId, std::string_view(*signature).substr(2, 8));
  copyInto(result.signature, std::string_view(*signature).substr(10, 64));
  result.trustedComment = lines[2].substr(kTrusted.size());
  copyInto(result.globalSignature, *global);
  return result;
}

void verifySignature(const PublicKey& key, const Signature& signature, std::string_view data) {
  requireSodium();
  if (signature.keyId != key.keyId) {
    throw std::runtime_error(
        fmt::format("The package was signed with another key ({}) than Vetrolog's update key ({}).",
                    keyIdText(signature.keyId), keyIdText(key.keyId)));
  }

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t messageLength = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, data.size(), nullptr, 0);
    message = digest.data();
    messageLength = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, messageLength,
                                  key.key.data()) != 0) {
    throw std::runtime_error("The package does not match its signature.");
  }

  std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()),
                            signature.signature.size());
  signedComment += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.key.data()) != 0) {
    throw std::runtime_error("The signature's trusted comment does not match its signature.");
  }
}

}  // namespace vetrolog::update
