#pragma once
// Stand-in for the launcher's HTTP client until the network layer's client lands: it records
// the User-Agent it was created with and fetches nothing. Replaced by net::HttpClient.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talven::app {

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(std::string_view user_agent) {
    auto client = std::shared_ptr<HttpClient>(new HttpClient());
    client->user_agent_ = std::string(user_agent);
    return client;
  }
  const std::string& user_agent() const { return user_agent_; }

 private:
  HttpClient() = default;
  std::string user_agent_;
};

}  // namespace talven::app
