// fetch_bytes of a 256 MiB body from the loopback server, against the curl command-line tool
// fetching the same address in the same run. Usage: fetch_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_server.hpp"
#include "loopback_client.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of a few runs, so one hiccup of the machine does not decide the figure.
template <class F>
double best_of(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

double time_fetch(const std::string& url, std::size_t expected) {
  auto client = talven::net::HttpClient::create(talven::testing::loopback_client_options());
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().c_str());
    std::exit(2);
  }
  const auto start = Clock::now();
  auto body = talven::runtime::block_on(talven::net::fetch_bytes(**client, url));
  const double t = seconds_since(start);
  if (!body || body->size() != expected) {
    std::fprintf(stderr, "fetch_bytes: %s\n", body ? "wrong length" : body.error().c_str());
    std::exit(3);
  }
  return t;
}

talven::runtime::Task<talven::Result<std::size_t>> drain(
    std::shared_ptr<talven::net::HttpClient> client, std::string url) {
  auto response = co_await client->get(url);
  if (!response) co_return talven::fail(response.error());
  std::size_t total = 0;
  for (;;) {
    auto piece = co_await response->next_chunk();
    if (!piece) co_return talven::fail(piece.error());
    if (!*piece) co_return total;
    total += (*piece)->size();
  }
}

// The same body read piece by piece and dropped, as a download reads it.
double time_stream(const std::string& url, std::size_t expected) {
  auto client = talven::net::HttpClient::create(talven::testing::loopback_client_options());
  if (!client) std::exit(2);
  const auto start = Clock::now();
  auto total = talven::runtime::block_on(drain(*client, url));
  const double t = seconds_since(start);
  if (!total || *total != expected) {
    std::fprintf(stderr, "stream: %s\n", total ? "wrong length" : total.error().c_str());
    std::exit(3);
  }
  return t;
}

double time_curl(const std::string& url) {
  const std::string command = "curl -sS --fail -o /dev/null --cacert '" +
                              talven::testing::TestServer::ca_file() + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::exit(4);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t size = mib << 20;
  std::string block(1 << 16, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string body;
  body.reserve(size);
  while (body.size() < size) body += block;
  body.resize(size);

  talven::testing::TestServer server;
  server.route("/big.bin", talven::testing::routes::bytes(std::move(body)));

  std::printf("%-6s %13s %10s %12s %17s %16s\n", "scheme", "fetch_bytes s", "curl s",
              "streamed s", "curl/fetch_bytes", "curl/streamed");
  for (bool tls : {false, true}) {
    const std::string url = server.url(tls, "/big.bin");
    const double ours = best_of(3, [&] { return time_fetch(url, size); });
    const double streamed = best_of(3, [&] { return time_stream(url, size); });
    const double curl = best_of(3, [&] { return time_curl(url); });
    // A ratio above 1 means the client is faster than curl.
    std::printf("%-6s %13.3f %10.3f %12.3f %16.2fx %15.2fx\n", tls ? "https" : "http", ours, curl,
                streamed, curl / ours, curl / streamed);
  }
  return 0;
}
