#pragma once
// An HTTP client like the launcher's that also trusts the test run's authority, for tests against
// the loopback server.
#include <memory>
#include <stdexcept>

#include "http_server.hpp"
#include "net/http_client.hpp"

namespace talven::testing {

inline net::HttpClientOptions loopback_client_options() {
  net::HttpClientOptions options;
  options.user_agent = net::launcher_user_agent();
  options.ca_file = TestServer::ca_file();
  return options;
}

// Throws when the client cannot be made.
inline std::shared_ptr<net::HttpClient> loopback_client(
    net::HttpClientOptions options = loopback_client_options()) {
  auto client = net::HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

}  // namespace talven::testing
