/*
 * Computes SHA-256 through OpenSSL's EVP interface: create allocates and initialises a context,
 * update feeds it, and hexDigest finalises it and spells the result in hex. The context is defined
 * here, which keeps OpenSSL's header out of sha256.h.
 */
#include "platform/sha256.h"

#include <array>

#include <openssl/evp.h>

struct Sha256::Context {
  EVP_MD_CTX* digest = nullptr;
};

void Sha256::ContextDeleter::operator()(Context* context) const {
  // EVP_MD_CTX_free accepts null, so this also cleans up after create when the allocation failed.
  EVP_MD_CTX_free(context->digest);
  delete context;
}

Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  std::unique_ptr<Context, ContextDeleter> context(new Context);
  context->digest = EVP_MD_CTX_new();
  if (context->digest == nullptr || EVP_DigestInit_ex(context->digest, EVP_sha256(), nullptr) != 1) {
    return failure(Error{"sha256: the crypto library provides no SHA-256"});
  }
  return Sha256(std::move(context));
}

void Sha256::update(std::span<const char> data) {
  // Cannot fail for a digest that initialised.
  (void)EVP_DigestUpdate(context_->digest, data.data(), data.size());
}

std::string Sha256::hexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  (void)EVP_DigestFinal_ex(context_->digest, digest.data(), &size);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  // SHA-256 yields 32 bytes, hence 64 digits.
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}
