/*
 * Checks minisign signatures with OpenSSL's Ed25519 and BLAKE2b-512, after decoding the Base64
 * layers by hand. verify_minisign decodes the key file and the signature file, splits each into
 * lines, and decodes their key and signature lines once more. It checks sizes, algorithm tag and
 * key id, then verifies twice: first the data or its digest, then the signature joined with the
 * trusted comment. The trusted comment is returned only when both checks hold.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <vector>

namespace talven::updater {
namespace {

// The decoded key line is a 2-byte tag, an 8-byte id and a 32-byte key, 42 bytes in all; the
// signature line is 2 + 8 + 64 = 74 bytes.
constexpr std::size_t key_id_size = 8;
constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_sig_size = 64;

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Splits at LF and drops a CR before it; a trailing newline adds no empty line, so "a\r\nb\n"
// gives "a" and "b", and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A key of the wrong length makes key creation fail, which yields false. Ed25519 takes no separate
// digest, hence the null digest and the one-shot verify.
bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a match; 0 and negative error codes both count as no match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Whitespace is trimmed only at the ends; whitespace inside the text fails below.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::string out;
  unsigned value = 0;
  int bits = 0;
  std::size_t padding = 0;
  // Each digit adds 6 bits, and a byte is emitted whenever 8 or more are pending. "TWE" gives 19,
  // then 1238 with 12 bits, which emits 0x4D ('M') and leaves 4 bits; then 79236 with 10 bits
  // emits 0x61 ('a') and leaves 2 bits.
  for (const char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z') {
      digit = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0' + 52;
    } else if (c == '+') {
      digit = 62;
    } else if (c == '/') {
      digit = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else {
      return fail("invalid Base64 text");
    }
    // A digit after '=' fails.
    if (padding > 0) return fail("invalid Base64 text");
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  // The leftover bit count runs 6, 4, 2, 0 over each group of four digits, so 6 means a lone final
  // digit that cannot complete a byte.
  if (padding > 2 || bits >= 6) return fail("invalid Base64 text");
  return out;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view pubkey_base64) {
  // The key file: an untrusted comment, then Base64 of "Ed" + key id + Ed25519 public key.
  auto key_file = decode_base64(pubkey_base64);
  if (!key_file) return fail("the verifying key is not valid Base64");
  const auto key_lines = lines_of(*key_file);
  // Only the second line, the key, is read; the first line, a comment, is skipped.
  if (key_lines.size() < 2) return fail("the verifying key is not a minisign public key");
  auto key = decode_base64(key_lines[1]);
  if (!key || key->size() != 2 + key_id_size + ed25519_key_size || key->compare(0, 2, "Ed") != 0) {
    return fail("the verifying key is not a minisign public key");
  }

  // The signature file: untrusted comment, signature line, trusted comment, global signature.
  auto sig_file = decode_base64(signature_base64);
  if (!sig_file) return fail("the update signature is not valid Base64");
  const auto sig_lines = lines_of(*sig_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // Index 2 must be the trusted comment and index 3 the global signature.
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(trusted_prefix)) {
    return fail("the update signature is not a minisign signature");
  }
  auto sig = decode_base64(sig_lines[1]);
  auto global = decode_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + key_id_size + ed25519_sig_size || !global ||
      global->size() != ed25519_sig_size) {
    return fail("the update signature is not a minisign signature");
  }
  // The size check above guarantees at least 74 bytes, so these slices are in range.
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return fail("the update signature uses an unknown algorithm");
  }
  // Compares bytes 2..9 of the signature line with bytes 2..9 of the key line.
  if (sig->compare(2, key_id_size, *key, 2, key_id_size) != 0) {
    return fail("the update was signed with another key");
  }

  const std::string_view public_key = std::string_view(*key).substr(2 + key_id_size);
  const std::string_view signature = std::string_view(*sig).substr(2 + key_id_size);
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself.
  const std::string prehashed = algorithm == "ED" ? blake2b512(data) : std::string();
  const std::string_view message = algorithm == "ED" ? std::string_view(prehashed) : data;
  if (!ed25519_verify(public_key, signature, message)) {
    return fail("the update's signature does not match the verifying key");
  }
  // The global signature binds the trusted comment to this signature.
  std::string trusted_comment(sig_lines[2].substr(trusted_prefix.size()));
  // The message is the 64 raw signature bytes followed by the comment text, without its prefix.
  if (!ed25519_verify(public_key, *global, std::string(signature) + trusted_comment)) {
    return fail("the update's trusted comment does not match its signature");
  }
  return trusted_comment;
}

}  // namespace talven::updater
