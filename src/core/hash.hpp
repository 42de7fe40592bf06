#pragma once
// The hash vocabulary: supported formats, expected digests, and a streaming digest that
// finishes as lower-case hexadecimal.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talven {

enum class HashFormat { sha1, sha256, sha512 };

struct ExpectedHash {
  std::string hash;  // lower case, otherwise as the pack wrote it
  HashFormat format;

  bool operator==(const ExpectedHash&) const = default;
};

// A streaming SHA-1/SHA-256/SHA-512 digest on OpenSSL's EVP interface. Move-only; used by one
// task at a time and consumed by finish_hex.
class Hasher {
 public:
  explicit Hasher(HashFormat format);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  std::string finish_hex() &&;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

// "sha1", "sha256" or "sha512", compared exactly; the hash text is lower-cased.
Result<ExpectedHash> parse_hash(std::string_view format, std::string_view hash);

// Fails with "<label>: Prüfsumme falsch. ..." unless the bytes hash to the expected digest.
Status verify_hash(std::string_view bytes, const ExpectedHash& expected, std::string_view label);

}  // namespace talven
