#pragma once
// A certificate authority made for this test run, and a server certificate for 127.0.0.1 and
// localhost signed by it, so HTTPS clients verify the loopback server for real.
#include <filesystem>
#include <string>

namespace talven::testing {

struct TestCertificates {
  std::string ca_pem;           // the authority's certificate
  std::string server_cert_pem;  // the server's certificate, followed by the authority's
  std::string server_key_pem;   // the server's private key
  std::filesystem::path ca_file;  // ca_pem written to a file that lives as long as the process
};

// Made once per process, on first use; thread-safe.
const TestCertificates& test_certificates();

}  // namespace talven::testing
