#include "update/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure.h"
#include "support/signing_key.h"

namespace vetrolog::update {
namespace {

using test::failureOf;
using test::fromBase64;
using test::toBase64;

// The signature file with its third line (the trusted comment) replaced.
std::string withTrustedComment(const std::string& signatureBase64, const std::string& comment) {
  std::string file = fromBase64(signatureBase64);
  const std::size_t start = file.find("trusted comment: ", file.find('\n')) + 17;
  file.replace(start, file.find('\n', start) - start, comment);
  return toBase64(file);
}

TEST(Minisign, VerifiesWhatTheMinisignToolSigned) {
  const test::SigningKey key;
  const std::string package = "!<arch>\ndebian-binary   " + std::string(5000, 'x');
  // The whole public key file in Base64; the tool writes the key id in its
  // comment without leading zeros, so the length varies from key to key.
  ASSERT_TRUE(test::fromBase64(key.publicKeyBase64())
                  .starts_with("untrusted comment: minisign public key "));
  const PublicKey publicKey = readPublicKey(key.publicKeyBase64());
  for (const bool legacy : {false, true}) {
    const Signature signature = readSignature(key.sign(package, legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trustedComment, "vetrolog test package");
    EXPECT_NO_THROW(verifySignature(publicKey, signature, package)) << legacy;
  }
}

TEST(Minisign, RefusesAnotherKeyAChangedFileAndAChangedComment) {
  const test::SigningKey key;
  const test::SigningKey other;
  const std::string package = "the package";
  const PublicKey publicKey = readPublicKey(key.publicKeyBase64());
  const std::string signature = key.sign(package);

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another key", other.sign(package), package,
       "The package was signed with another key (" +
           keyIdText(readPublicKey(other.publicKeyBase64()).keyId) +
           ") than Vetrolog's update key (" + keyIdText(publicKey.keyId) + ")."},
      {"changed file", signature, "the packagE", "The package does not match its signature."},
      {"changed file, legacy", key.sign(package, true), "the package ",
       "The package does not match its signature."},
      {"changed comment", withTrustedComment(signature, "timestamp:1 file:evil"), package,
       "The signature's trusted comment does not match its signature."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&] { verifySignature(publicKey, readSignature(c.signature), c.data); }),
              c.message)
        << c.what;
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  const test::SigningKey key;
  const std::string good = key.sign("x");
  for (const std::string& text :
       {std::string(), std::string("not base64!"), toBase64("untrusted comment: x\n"),
        toBase64("untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n"),
        key.publicKeyBase64()}) {
    EXPECT_EQ(failureOf([&] { readSignature(text); }),
              "The package's signature is not a minisign signature.")
        << text;
  }
  for (const std::string& text : {std::string(), std::string("RWQ"), good,
                                  toBase64("untrusted comment: x\nRWRd7JSKsP41qVtO\n")}) {
    EXPECT_EQ(failureOf([&] { readPublicKey(text); }),
              "The update public key is not a minisign public key.")
        << text;
  }
  // Key and signature ids print as the minisign tool prints them.
  const std::string pub = fromBase64(key.publicKeyBase64());
  EXPECT_NE(pub.find(keyIdText(readPublicKey(key.publicKeyBase64()).keyId)), std::string::npos)
      << pub;
}

}  // namespace
}  // namespace vetrolog::update
