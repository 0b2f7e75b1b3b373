#pragma once
// SHA-256 of a byte stream, fed in pieces.

#include <memory>
#include <span>
#include <string>

#include "platform/error.h"

class Sha256 {
 public:
  // Fails only when the crypto library cannot provide the digest.
  [[nodiscard]] static Result<Sha256> create();

  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();

  void update(std::span<const char> data);
  // The digest of everything fed so far, as 64 lowercase hex digits. Ends
  // the hash: feed nothing after it.
  [[nodiscard]] std::string hexDigest();

 private:
  struct Context;
  struct ContextDeleter {
    void operator()(Context* context) const;
  };
  explicit Sha256(std::unique_ptr<Context, ContextDeleter> context) : context_(std::move(context)) {}

  std::unique_ptr<Context, ContextDeleter> context_;
};
