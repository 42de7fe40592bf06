#include "test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <random>
#endif

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace talven::testing {
namespace {

// Lets unique_ptr call each type's own OpenSSL free function, so a throw from check partway
// through still releases keys, certificates and memory BIOs.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The value 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until 7 * 24 * 3600 = 604800 seconds from now, so a clock a little
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Talven tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  // The pointer aims into the BIO's own buffer, which is not null-terminated; the string copies
  // exactly `size` bytes before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Wine's certificate chain check misreads an ECDSA signature whose r or s is shorter than the
// curve's 32 bytes (about one signature in 128) and calls it invalid, where Windows accepts it.
bool full_length_signature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = signature->data;
  // d2i_ECDSA_SIG moves `der` forward; the parsed DER holds the two integers r and s.
  ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  check(ecdsa != nullptr, "signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(ecdsa, &r, &s);
  // BN_num_bytes leaves out leading zero bytes, so an r whose top byte is zero counts as 31 and
  // forces another signing.
  const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(ecdsa);
  return full;
}

// Signing is randomised: a signature of full length comes within a few tries.
void sign(X509* cert, EVP_PKEY* key, const char* what) {
  do {
    // Each X509_sign replaces the earlier signature, so the loop ends with exactly one.
    check(X509_sign(cert, key, EVP_sha256()) > 0, what);
  } while (!full_length_signature(cert));
}

TestCertificates make_certificates() {
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Talven test CA", 1);
  // Issuer equal to subject makes it a root, signed below with its own key.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "hash" key identifier is what the server's "keyid" authority key identifier copies from
  // the CA.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get(), "signing the CA");

  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "127.0.0.1", 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  sign(server.get(), ca_key.get(), "signing the server");

  TestCertificates out;
  out.ca_pem = pem_of(ca.get());
  // Leaf first, then the CA, so a listener loading this file also sends the CA in its chain.
  out.server_cert_pem = pem_of(server.get()) + out.ca_pem;
  out.server_key_pem = pem_of(server_key.get());

#ifdef _WIN32
  std::random_device random;
  out.ca_file = std::filesystem::temp_directory_path() /
                ("talven-test-ca-" + std::to_string(random()) + std::to_string(random()) + ".pem");
#else
  std::string pattern =
      (std::filesystem::temp_directory_path() / "talven-test-ca-XXXXXX.pem").string();
  // The suffix length 4 keeps ".pem" while XXXXXX is replaced; the descriptor is closed because
  // the file is written again by path below.
  int fd = mkstemps(pattern.data(), 4);
  check(fd >= 0, "CA file");
  ::close(fd);
  out.ca_file = pattern;
#endif
  std::ofstream(out.ca_file, std::ios::binary) << out.ca_pem;
  return out;
}

struct Holder {
  // If make_certificates throws, the static's initialisation did not finish, and the next call to
  // test_certificates tries again.
  TestCertificates certs = make_certificates();
  ~Holder() {
    std::error_code ec;
    std::filesystem::remove(certs.ca_file, ec);
  }
};

}  // namespace

const TestCertificates& test_certificates() {
  // Initialised once even under concurrent first calls, as the language guarantees for
  // function-local statics.
  static const Holder holder;
  return holder.certs;
}

}  // namespace talven::testing
