// fetch_bytes of a 256 MiB body from the loopback server, against the curl command-line tool
// fetching the same address in the same run, round by round in turn. Usage: fetch_bench [MiB]
// [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "loopback_client.hpp"
#include "net/http_client.hpp"
#include "rounds.hpp"
#include "runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The client is created before the clock starts, so only fetch_bytes, which collects the whole
// body in memory, is timed. A failed client ends the program with status 2, and a failed fetch or
// a body of the wrong length ends it with status 3.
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

// Takes the client and the address by value, so both outlive every suspension. Each chunk's size
// is added and the chunk is dropped. An error from get or next_chunk is returned as a failure, and
// an empty piece marks the end and returns the byte count.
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
  // The client is passed as a shared_ptr copy, so drain holds its own reference while the
  // coroutine runs.
  auto total = talven::runtime::block_on(drain(*client, url));
  const double t = seconds_since(start);
  if (!total || *total != expected) {
    std::fprintf(stderr, "stream: %s\n", total ? "wrong length" : total.error().c_str());
    std::exit(3);
  }
  return t;
}

// -sS hides progress but still reports errors, --fail turns an HTTP error into a non-zero status,
// and --cacert lets https verify the test server. The time includes starting curl, and a failure
// ends the program with status 4.
double time_curl(const std::string& url) {
  const std::string command = "curl -sS --fail -o /dev/null --cacert '" +
                              talven::testing::TestServer::ca_file() + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::exit(4);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // The size is in MiB, shifted left by 20 to get bytes: the default 256 gives 268,435,456 bytes.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t size = mib << 20;
  // A 64 KiB block is filled from a xorshift32 state with a fixed seed, keeping the low byte of
  // each step, so every run serves the same bytes.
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
  // Whole blocks are appended until the size is reached, and resize then sets the length to
  // exactly size.
  body.resize(size);

  talven::testing::TestServer server;
  server.route("/big.bin", talven::testing::routes::bytes(std::move(body)));

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::printf(
      "%d rounds per scheme: fetch_bytes, the streamed read and curl in turn, the first changing "
      "from round to round; seconds, and ratios curl/ours (above 1: ours is faster)\n",
      rounds);
  // Each round set runs over http first and then https, against the same server and route.
  for (bool tls : {false, true}) {
    const std::string url = server.url(tls, "/big.bin");
    std::vector<double> ours, streamed, curl;
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        // The order rotates like this: round 0 runs fetch_bytes first, round 1 the streamed read,
        // round 2 curl.
        switch ((round + k) % 3) {
          case 0:
            ours.push_back(time_fetch(url, size));
            break;
          case 1:
            streamed.push_back(time_stream(url, size));
            break;
          default:
            curl.push_back(time_curl(url));
        }
      }
    }
    using talven::bench::figures;
    using talven::bench::ratio_figures;
    std::printf("%s: fetch_bytes %s | streamed %s | curl %s\n", tls ? "https" : "http",
                figures(ours).c_str(), figures(streamed).c_str(), figures(curl).c_str());
    // Both ratios put curl's time over ours.
    std::printf("  curl/fetch_bytes %s | curl/streamed %s\n", ratio_figures(curl, ours).c_str(),
                ratio_figures(curl, streamed).c_str());
  }
  return 0;
}
