#pragma once
// Makes real minisign keys and signatures with OpenSSL's Ed25519, for the updater's tests.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace talven::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key_ == nullptr || RAND_bytes(reinterpret_cast<unsigned char*>(key_id_), 8) != 1) std::abort();
  }
  ~MinisignKey() { EVP_PKEY_free(key_); }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Base64 of the public-key file, as the launcher's configuration holds it.
  std::string public_key_file_base64() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    const std::string key_line =
        base64("Ed" + std::string(key_id_, 8) + std::string(reinterpret_cast<char*>(raw), len));
    return base64("untrusted comment: minisign public key\n" + key_line + "\n");
  }

  // Base64 of a .minisig file over the data; `prehashed` signs its BLAKE2b-512 digest ("ED").
  std::string signature_file_base64(std::string_view data, bool prehashed = true,
                                    std::string_view trusted_comment = "timestamp:0") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(digest), n);
    }
    const std::string signature = sign(message);
    const std::string global = sign(signature + std::string(trusted_comment));
    const std::string file = "untrusted comment: signature\n" +
                             base64(std::string(prehashed ? "ED" : "Ed") + std::string(key_id_, 8) + signature) +
                             "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
    return base64(file);
  }

 private:
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

  EVP_PKEY* key_ = nullptr;
  char key_id_[8] = {};
};

}  // namespace talven::testing
