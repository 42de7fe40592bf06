#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cstdlib>

namespace talven {

struct Hasher::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

const EVP_MD* builtin_digest(HashFormat format) {
  switch (format) {
    case HashFormat::sha1:
      return EVP_sha1();
    case HashFormat::sha256:
      return EVP_sha256();
    case HashFormat::sha512:
      return EVP_sha512();
  }
  return EVP_sha256();
}

#if OPENSSL_VERSION_MAJOR >= 3
// OpenSSL 3 looks the implementation up again, under a lock all threads share, on every init
// with a built-in digest: with several threads hashing small buffers that lookup costs about as
// much as hashing 1 KiB. Fetched once, it is not repeated.
const EVP_MD* fetch_once(const char* name, HashFormat format) {
  const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  return fetched != nullptr ? fetched : builtin_digest(format);
}

const EVP_MD* digest_of(HashFormat format) {
  static const EVP_MD* const sha1 = fetch_once("SHA1", HashFormat::sha1);
  static const EVP_MD* const sha256 = fetch_once("SHA2-256", HashFormat::sha256);
  static const EVP_MD* const sha512 = fetch_once("SHA2-512", HashFormat::sha512);
  switch (format) {
    case HashFormat::sha1:
      return sha1;
    case HashFormat::sha256:
      return sha256;
    case HashFormat::sha512:
      return sha512;
  }
  return sha256;
}
#else
const EVP_MD* digest_of(HashFormat format) {
  return builtin_digest(format);
}
#endif

}  // namespace

// The digest operations cannot fail for these built-in algorithms unless memory runs out,
// which the rest of the program treats as fatal too.
Hasher::Hasher(HashFormat format) : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx == nullptr ||
      EVP_DigestInit_ex(context_->ctx, digest_of(format), nullptr) != 1) {
    std::abort();
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::finish_hex() && {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest, &length);
  context_.reset();

  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 0x0F];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Hasher hasher(HashFormat::sha256);
  hasher.update(bytes);
  return std::move(hasher).finish_hex();
}

Result<ExpectedHash> parse_hash(std::string_view format, std::string_view hash) {
  HashFormat kind;
  if (format == "sha1") {
    kind = HashFormat::sha1;
  } else if (format == "sha256") {
    kind = HashFormat::sha256;
  } else if (format == "sha512") {
    kind = HashFormat::sha512;
  } else {
    return fail("Das Modpack nutzt das Hash-Format " + std::string(format) +
                ", unterstützt sind sha1, sha256 und sha512.");
  }
  std::string lower(hash);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ExpectedHash{std::move(lower), kind};
}

Status verify_hash(std::string_view bytes, const ExpectedHash& expected, std::string_view label) {
  Hasher hasher(expected.format);
  hasher.update(bytes);
  if (std::move(hasher).finish_hex() == expected.hash) return {};
  return fail(std::string(label) + ": Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");
}

}  // namespace talven
