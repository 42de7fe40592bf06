/*
 * Tests the HttpClient end to end against a local TestServer; each TEST_P runs once over plain
 * HTTP and once over HTTPS signed by the test CA. The helpers fetch, read_all, read_forever,
 * head_of, drain_from and stream_into drive the client's two ways of reading: whole bodies through
 * fetch_bytes and get_bytes, and streams through get, next_chunk, drain and get_into. The expected
 * messages show that fetch_bytes wraps its cause as "<address> nicht erreichbar: <cause>", while
 * get, get_bytes, drain and get_into give the bare cause. Server handlers such as endless fulfil
 * shared promises when their writes fail, so a test can prove that the client closed a connection.
 * Everything runs on the runtime through block_on, with TaskSet for running, cancelling and
 * shutting down tasks together.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "http_server.hpp"
#include "loopback_client.hpp"
#include "runtime/runtime.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

namespace talven::net {
namespace {

using namespace std::chrono_literals;
using talven::testing::Exchange;
using talven::testing::TestServer;
using talven::testing::pattern_bytes;
namespace routes = talven::testing::routes;
using runtime::block_on;
using runtime::Task;

// Defaults give the production stall limit and a 1 MiB (1,048,576 byte) stream buffer; tests lower
// these to force stalls or backpressure.
std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds stall = default_stall_limit,
                                        std::size_t buffer_limit = std::size_t{1} << 20,
                                        bool trust_test_ca = true) {
  HttpClientOptions options = talven::testing::loopback_client_options();
  options.stall_limit = stall;
  options.stream_buffer_limit = buffer_limit;
  // With no CA file the client does not trust the test server's certificate, which is how
  // HttpsNeedsATrustedCertificate gets its failing handshake.
  if (!trust_test_ca) options.ca_file.clear();
  return talven::testing::loopback_client(std::move(options));
}

// Blocks the test thread until the coroutine ends; its errors carry the "nicht erreichbar" prefix,
// unlike the streaming helpers.
Result<std::string> fetch(HttpClient& client, const std::string& url) {
  return block_on(fetch_bytes(client, url));
}

// Reads a streamed body to its end, waiting `pause` after each piece.
Task<Result<std::string>> read_all(std::shared_ptr<HttpClient> client, std::string url,
                                   std::chrono::milliseconds pause, std::size_t* peak) {
  // get completes once the head has arrived; a refused status already fails here, as head_of's
  // test shows.
  auto response = co_await client->get(url);
  if (!response) co_return fail(response.error());
  std::string body;
  for (;;) {
    // next_chunk gives an error, an empty value at the end of the body, or a piece of text.
    auto piece = co_await response->next_chunk();
    if (!piece) co_return fail(piece.error());
    if (!*piece) break;
    body += **piece;
    // The pause makes this a slow reader, so the client's stream buffer fills and the transfer
    // must be held back.
    if (pause > 0ms) co_await runtime::sleep_for(pause);
  }
  // The end stays the end.
  auto again = co_await response->next_chunk();
  // A second read after the end must report the end again; both an error and another piece count
  // as failure.
  if (!again || *again) co_return fail("the body went on after its end");
  // peak_buffered is only read once the whole body is in, for the buffer bound that
  // SlowReaderHoldsBackTheTransfer checks.
  if (peak) *peak = response->peak_buffered();
  co_return body;
}

// Reads pieces for ever, counting the bytes.
Task<Result<std::size_t>> read_forever(std::shared_ptr<HttpClient> client, std::string url,
                                       std::shared_ptr<std::atomic<std::size_t>> count) {
  // The counter is shared so the test thread can watch progress while this task runs, since the
  // task itself only ends on an error or a body end.
  auto response = co_await client->get(url);
  if (!response) co_return fail(response.error());
  for (;;) {
    auto piece = co_await response->next_chunk();
    if (!piece) co_return fail(piece.error());
    // On a clean end it returns the total so far; with the endless handler that end never comes,
    // so the task only stops when it is cancelled.
    if (!*piece) co_return count->load();
    *count += (*piece)->size();
  }
}

// A body that never ends, with no length declared (it ends when the connection does); `gone`
// is fulfilled once the client has gone away.
talven::testing::Handler endless(std::shared_ptr<std::promise<void>> gone) {
  // With Connection: close and no Content-Length, the body ends only when the connection does; the
  // loop writes 64 KiB pieces until a write fails.
  return [gone](Exchange& ex) {
    ex.respond_head(200, {{"Connection", "close"}});
    const std::string piece(64 * 1024, 'x');
    while (ex.write(piece)) {
    }
    gone->set_value();
  };
}

// Returns false on a timeout and leaves the future's value unread, so a later get() still works,
// as in CancellingWhileWaitingForTheHead.
template <class T>
bool ready_within(std::future<T>& future, std::chrono::seconds limit) {
  return future.wait_for(limit) == std::future_status::ready;
}

// Every test runs over plain HTTP and over HTTPS with the run's own certificate authority.
class Http : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is true for the HTTPS instance.
  bool tls() const { return GetParam(); }
  // server.url picks the listener, and so the scheme and port, from the flag.
  std::string url(std::string_view path) const { return server.url(tls(), path); }
  // The wrapper fetch_bytes puts around a cause; the streaming calls give the cause without it.
  std::string unreachable(const std::string& address, const std::string& cause) const {
    return address + " nicht erreichbar: " + cause;
  }

  // A fresh server and client for each test, so request lists and connection counts start empty.
  TestServer server;
  std::shared_ptr<HttpClient> client = make_client();
};

// Names the two instances "http" and "https" so a failure shows which transport broke.
INSTANTIATE_TEST_SUITE_P(Both, Http, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// A proxy that refuses the tunnel to the server: the cause says that the proxy answered, not the
// server (here the proxy from the environment, which libcurl reads itself).
TEST(HttpClientProxy, AProxyRefusingTheTunnelIsNamedInTheCause) {
  TestServer proxy;
  // The route key is the CONNECT target host:port; the .invalid name never resolves, so only the
  // tunnel through the proxy could reach it.
  proxy.route("pack.invalid:443", talven::testing::routes::status(403));
  // Names differing in case only are one variable on Windows: the one set comes last.
  talven::testing::ScopedEnv b("HTTPS_PROXY", std::nullopt), c("no_proxy", std::nullopt),
      d("NO_PROXY", std::nullopt);
  talven::testing::ScopedEnv a("https_proxy",
                               "http://127.0.0.1:" + std::to_string(proxy.http_port()));
  const std::string address = "https://pack.invalid/pack.toml";
  // get_bytes gives the bare cause, without the "nicht erreichbar" prefix.
  auto got = block_on(make_client()->get_bytes(address));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "error sending request (proxy answered 403 Forbidden) for url (" + address + ")");
  // A single CONNECT and nothing after it: the refused tunnel is not retried and no request goes
  // to the server directly.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
}

TEST(HttpClientIdentity, UserAgentIsTheLaunchers) {
  // Pins the User-Agent the server checks below and the stall limit make_client uses by default.
  EXPECT_EQ(launcher_user_agent(), "TalvenLauncher/0.1.0");
  EXPECT_EQ(default_stall_limit, 60s);
}

TEST_P(Http, FetchesTheWholeBodyWithTheUserAgent) {
  server.serve("/pack.toml", "name = \"Talven\"\n");
  auto body = fetch(*client, url("/pack.toml"));
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, "name = \"Talven\"\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request must have come in on the listener that matches the parameter.
  EXPECT_EQ(requests[0].tls, tls());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/pack.toml");
  EXPECT_EQ(requests[0].header("User-Agent"), "TalvenLauncher/0.1.0");
}

TEST_P(Http, RefusedStatusesAreDescribedWithTheirPhrase) {
  // reason: nullopt lets the handler send the standard phrase, "" sends an empty phrase, and any
  // other text is sent as given.
  struct Case {
    int status;
    std::optional<std::string> reason;  // none: the server sends the standard phrase
    std::string cause;
  };
  // The expected cause shows the mapping: 4xx is a client error and 5xx a server error. An empty
  // or missing phrase becomes the standard one, or "<unknown status code>" for 499 and 599, and a
  // custom phrase is kept as sent.
  const Case cases[] = {
      {404, std::nullopt, "HTTP status client error (404 Not Found)"},
      {404, "", "HTTP status client error (404 Not Found)"},
      {404, "Nicht gefunden", "HTTP status client error (404 Nicht gefunden)"},
      {400, std::nullopt, "HTTP status client error (400 Bad Request)"},
      {403, "Forbidden", "HTTP status client error (403 Forbidden)"},
      {418, "I'm a teapot", "HTTP status client error (418 I'm a teapot)"},
      {499, "", "HTTP status client error (499 <unknown status code>)"},
      {500, std::nullopt, "HTTP status server error (500 Internal Server Error)"},
      {502, "", "HTTP status server error (502 Bad Gateway)"},
      {503, "Wartung", "HTTP status server error (503 Wartung)"},
      {599, "", "HTTP status server error (599 <unknown status code>)"},
  };
  // Each case gets its own path, because routes pile up on the one server for the whole test.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/status" + std::to_string(n++);
    server.route(path, routes::status(c.status, c.reason, "error page"));
    std::string address = url(path);
    auto body = fetch(*client, address);
    ASSERT_FALSE(body.has_value()) << c.status;
    EXPECT_EQ(body.error(), unreachable(address, c.cause + " for url (" + address + ")"));
  }
  // A status line that ends right after the code.
  server.route("/bare", [](Exchange& ex) {
    // A raw status line with no phrase at all; the client still names the standard phrase "Not
    // Found".
    ex.write("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n");
  });
  auto bare = fetch(*client, url("/bare"));
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error(), unreachable(url("/bare"), "HTTP status client error (404 Not Found) for url (" +
                                                        url("/bare") + ")"));
}

// Any final status outside 4xx and 5xx succeeds with its body: 300 without a Location is not
// followed, and a Location on a 201 is ignored.
TEST_P(Http, EveryOtherFinalStatusIsAccepted) {
  server.route("/204", routes::status(204));
  server.route("/empty", routes::bytes(""));
  server.route("/299", routes::status(299, std::nullopt, "odd but fine"));
  server.route("/300", routes::status(300, std::nullopt, "choices"));  // no Location
  server.route("/201", [](Exchange& ex) {
    ex.respond(201, "made", {{"Location", "/elsewhere"}});  // not a redirect
  });
  EXPECT_EQ(fetch(*client, url("/204")), "");
  EXPECT_EQ(fetch(*client, url("/empty")), "");
  EXPECT_EQ(fetch(*client, url("/299")), "odd but fine");
  EXPECT_EQ(fetch(*client, url("/300")), "choices");
  EXPECT_EQ(fetch(*client, url("/201")), "made");
}

TEST_P(Http, FollowsRedirectsAndNamesTheFinalAddress) {
  // The chain mixes an absolute path, a relative "r3" resolved against /r2, a full URL and a query
  // that must survive to the last hop.
  server.route("/r1", routes::redirect(301, "/r2"));
  server.route("/r2", routes::redirect(302, "r3"));
  server.route("/r3", routes::redirect(307, url("/r4")));
  server.route("/r4", routes::redirect(308, "/final?x=1"));
  server.serve("/final", "arrived");
  EXPECT_EQ(fetch(*client, url("/r1")), "arrived");
  auto requests = server.requests();
  // Four redirects plus the final request give 5 requests, each with the User-Agent.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "TalvenLauncher/0.1.0");
  EXPECT_EQ(requests.back().target, "/final?x=1");

  server.route("/gone", routes::redirect(303, "/missing"));
  auto gone = fetch(*client, url("/gone"));
  ASSERT_FALSE(gone.has_value());
  // The prefix names the address asked for, while the cause names the address where the refusal
  // came from, here /missing.
  EXPECT_EQ(gone.error(), unreachable(url("/gone"), "HTTP status client error (404 Not Found) for url (" +
                                                        url("/missing") + ")"));
}

TEST_P(Http, RedirectsBetweenSchemes) {
  // From one listener to the other: http to https, or https down to http.
  server.serve("/there", "other side");
  // url(!tls()) is the other listener, so the redirect changes scheme and port.
  server.route("/cross", routes::redirect(302, server.url(!tls(), "/there")));
  EXPECT_EQ(fetch(*client, url("/cross")), "other side");
}

TEST_P(Http, RedirectPolicyFailures) {
  // A redirect to itself ends in "error following redirect" after a bounded number of hops; the
  // check below only caps the hops at 31 requests.
  server.route("/loop", routes::redirect(302, "/loop"));
  auto loop = fetch(*client, url("/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(),
            unreachable(url("/loop"), "error following redirect for url (" + url("/loop") + ")"));
  EXPECT_LE(server.requests().size(), 31u);

  // A redirect to a scheme other than http or https is refused, and the cause names that target.
  server.route("/ftp", routes::redirect(302, "ftp://127.0.0.1/file"));
  auto ftp = fetch(*client, url("/ftp"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error(),
            unreachable(url("/ftp"), "error following redirect for url (ftp://127.0.0.1/file)"));

  server.route("/file", routes::redirect(302, "file:///etc/passwd"));
  auto file = fetch(*client, url("/file"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(),
            unreachable(url("/file"), "error following redirect for url (file:///etc/passwd)"));
}

TEST_P(Http, BodyThatBreaksOffIsABodyError) {
  // cut_short hands over the first 1000 of the 100,000 bytes before it breaks off (compare
  // DrainOfABodyThatBreaksOffGivesTheSinkWhatCameFirst); reset_after also stops after 1000. Both
  // must be reported as body errors.
  const std::string body(100'000, 'b');
  server.route("/short", routes::cut_short(body, 1000));
  server.route("/reset", routes::reset_after(body, 1000));
  for (std::string path : {"/short", "/reset"}) {
    auto got = fetch(*client, url(path));
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), unreachable(url(path), "request or response body error for url (" +
                                                      url(path) + ")"));
  }
}

TEST_P(Http, NoResponseIsASendError) {
  // Neither handler sends a head, so the failure is in sending the request, not in the body.
  server.route("/reset", [](Exchange& ex) { ex.reset(); });
  server.route("/close", [](Exchange& ex) { ex.close(); });
  for (std::string path : {"/reset", "/close"}) {
    auto got = fetch(*client, url(path));
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(),
              unreachable(url(path), "error sending request for url (" + url(path) + ")"));
  }
}

TEST_P(Http, LargeBodyArrivesWhole) {
  // 48u << 20 is 50,331,648 bytes; the pattern with seed 7 lets any lost or reordered byte show up
  // in the comparison.
  auto body = routes::shared_bytes(pattern_bytes(48u << 20, 7));
  server.route("/big", routes::bytes(body));
  auto got = fetch(*client, url("/big"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(*got == *body);
}

// Tags each result with its index, so fetch_all's results are matched to bodies by number rather
// than by their place in the list.
Task<Result<std::pair<int, std::string>>> fetch_numbered(std::shared_ptr<HttpClient> client,
                                                        std::string url, int n) {
  auto body = co_await fetch_bytes(*client, url);
  if (!body) co_return fail(body.error());
  co_return std::pair{n, std::move(*body)};
}

Task<std::vector<Result<std::pair<int, std::string>>>> fetch_all(
    std::shared_ptr<HttpClient> client, std::vector<std::string> urls) {
  // All requests run at once on the shared client; the loop collects results until next() reports
  // that the set is empty.
  runtime::TaskSet<std::pair<int, std::string>> set;
  for (int i = 0; i < static_cast<int>(urls.size()); ++i) {
    set.spawn(fetch_numbered(client, urls[i], i));
  }
  std::vector<Result<std::pair<int, std::string>>> results;
  while (auto next = co_await set.next()) results.push_back(std::move(*next));
  co_return results;
}

TEST_P(Http, ConcurrentRequestsShareTheClient) {
  std::vector<std::string> urls;
  std::vector<std::string> bodies;
  // 32 bodies of different sizes (200,000 + i bytes) and seeds, so no body can pass for another.
  for (int i = 0; i < 32; ++i) {
    bodies.push_back(pattern_bytes(200'000 + i, i + 1));
    std::string path = "/c" + std::to_string(i);
    server.serve(path, bodies.back());
    urls.push_back(url(path));
  }
  auto results = block_on(fetch_all(client, urls));
  ASSERT_EQ(results.size(), 32u);
  std::vector<bool> seen(32);
  for (auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->second == bodies[r->first]) << r->first;
    seen[r->first] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 32);
  // At most one connection per request; reuse between requests is allowed but not required.
  EXPECT_LE(server.connections_accepted(), 32u);
}

TEST_P(Http, SequentialRequestsReuseOneConnection) {
  server.serve("/a", "a");
  // Five requests one after another must share one kept-alive connection.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(*client, url("/a")), "a");
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_P(Http, StreamsTheBodyPieceByPiece) {
  // A 5 MiB body read through next_chunk must arrive whole; the 204 must end at once as an empty
  // body.
  auto body = routes::shared_bytes(pattern_bytes(5u << 20, 3));
  server.route("/stream", routes::bytes(body));
  server.route("/nothing", routes::status(204));
  auto got = block_on(read_all(client, url("/stream"), 0ms, nullptr));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(*got == *body);
  EXPECT_EQ(block_on(read_all(client, url("/nothing"), 0ms, nullptr)), "");
}

// Only the head is awaited: the status and the final URL after any redirects.
Task<Result<std::pair<int, std::string>>> head_of(std::shared_ptr<HttpClient> client,
                                                 std::string url) {
  auto response = co_await client->get(url);
  if (!response) co_return fail(response.error());
  co_return std::pair{response->status(), response->url()};
}

TEST_P(Http, StreamedResponseHeadAndRefusal) {
  server.route("/moved", routes::redirect(302, "/here"));
  server.route("/here", routes::status(203, std::nullopt, "x"));
  auto head = block_on(head_of(client, url("/moved")));
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->first, 203);
  EXPECT_EQ(head->second, url("/here"));

  server.route("/missing", routes::status(410));
  auto refused = block_on(head_of(client, url("/missing")));
  ASSERT_FALSE(refused.has_value());
  // get refuses a 4xx before any body is read, with the bare cause.
  EXPECT_EQ(refused.error(),
            "HTTP status client error (410 Gone) for url (" + url("/missing") + ")");
}

TEST_P(Http, StreamThatBreaksOffFailsWhileReading) {
  // The first 100,000 of 300,000 bytes are sent, so the error comes from next_chunk after the head
  // was accepted.
  server.route("/short", routes::cut_short(pattern_bytes(300'000, 5), 100'000));
  auto got = block_on(read_all(client, url("/short"), 0ms, nullptr));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "request or response body error for url (" + url("/short") + ")");
}

TEST_P(Http, SlowReaderHoldsBackTheTransfer) {
  // Body 24 MiB, buffer 256 KiB, and a reader pausing 2 ms per piece: the upper bound below is
  // 262,144 + 524,288 = 786,432 bytes.
  constexpr std::size_t limit = 256 * 1024;
  auto slow_client = make_client(default_stall_limit, limit);
  auto body = routes::shared_bytes(pattern_bytes(24u << 20, 11));
  server.route("/big", routes::bytes(body));
  std::size_t peak = 0;
  auto got = block_on(read_all(slow_client, url("/big"), 2ms, &peak));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(*got == *body);
  // At most the limit plus one network read (512 KiB) is ever held for the reader.
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, limit + 512 * 1024);
}

TEST_P(Http, StalledTransferFailsAsABodyError) {
  // A 400 ms stall limit; /stall sends part of a body and then stops, /silent sends nothing.
  auto impatient = make_client(400ms);
  server.route("/stall", routes::stall_after(std::string(10'000, 's'), 100));
  server.route("/silent", routes::no_answer());
  for (std::string path : {"/stall", "/silent"}) {
    auto got = fetch(*impatient, url(path));
    ASSERT_FALSE(got.has_value()) << path;
    // Even /silent, which never sends a head, is reported as a body error.
    EXPECT_EQ(got.error(), unreachable(url(path), "request or response body error for url (" +
                                                      url(path) + ")"));
  }
  auto streamed = block_on(read_all(impatient, url("/stall"), 0ms, nullptr));
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error(), "request or response body error for url (" + url("/stall") + ")");
}

TEST_P(Http, SlowButSteadyBodyIsNoStall) {
  // The limit leaves room for a loaded machine's late pieces; the whole body takes three times
  // as long, with about 150 ms between pieces.
  auto impatient = make_client(2000ms);
  // 2000 bytes in pieces of 50 every 150 ms make 40 pieces over about 6 s, three times the 2 s
  // limit.
  std::string body = pattern_bytes(2000, 9);
  server.route("/slow", routes::slow(body, 50, 150ms));
  EXPECT_EQ(fetch(*impatient, url("/slow")), body);
}

TEST_P(Http, CancellingAReaderStopsTheTransfer) {
  // The promise is fulfilled when the server's writes fail, that is when the client has closed the
  // connection.
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/endless", endless(gone));
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  {
    runtime::TaskSet<std::size_t> set;
    set.spawn(read_forever(client, url("/endless"), count));
    while (count->load() < (4u << 20)) std::this_thread::sleep_for(5ms);
    // Shutdown ends the reader in the middle of the stream; an empty set shows the task is gone.
    block_on(set.shutdown());
    EXPECT_EQ(set.size(), 0u);
  }
  // The server notices within 10 s that the cancelled reader's connection was closed.
  EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";
  // The client goes on working.
  server.serve("/after", "still here");
  // The cancelled transfer must not leave the shared client unusable.
  EXPECT_EQ(fetch(*client, url("/after")), "still here");
}

// The response goes out of scope after one piece; dropping it must end the transfer.
Task<Result<std::size_t>> read_one_piece_then_drop(std::shared_ptr<HttpClient> client,
                                                   std::string url) {
  auto response = co_await client->get(url);
  if (!response) co_return fail(response.error());
  auto piece = co_await response->next_chunk();
  if (!piece || !*piece) co_return fail("no piece");
  co_return (*piece)->size();
}

TEST_P(Http, DroppingAResponseStopsTheTransfer) {
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/endless", endless(gone));
  auto got = block_on(read_one_piece_then_drop(client, url("/endless")));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_GT(*got, 0u);
  EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";
}

TEST_P(Http, CancellingWhileWaitingForTheHead) {
  // The request is withdrawn once the server holds it, not after a fixed time: on a loaded
  // machine a fixed deadline can fire during the TLS handshake, before there is a request to
  // withdraw. The bounds only keep a broken client from hanging the run.
  auto arrived = std::make_shared<std::promise<void>>();
  auto arrived_future = arrived->get_future();
  auto closed = std::make_shared<std::promise<bool>>();
  auto closed_future = closed->get_future();
  // Signals that the request has arrived, then reports whether the client closed the connection
  // within 120 s.
  server.route("/silent", [arrived, closed](Exchange& ex) {
    arrived->set_value();
    closed->set_value(ex.wait_for_peer_close(120s));
  });
  runtime::TaskSet<std::string> set;
  // get_bytes waits for a head that never comes, so the task is still waiting when shut down.
  set.spawn(client->get_bytes(url("/silent")));
  ASSERT_TRUE(ready_within(arrived_future, 120s)) << "the request never reached the server";
  block_on(set.shutdown());
  EXPECT_EQ(set.size(), 0u);
  ASSERT_TRUE(ready_within(closed_future, 150s));
  // True means the client closed the connection after the cancellation instead of leaving the
  // request pending.
  EXPECT_TRUE(closed_future.get()) << "the request was not withdrawn";
}

// What a drain's sink saw: its pieces, and whether it ever ran off the blocking pool or twice
// at once.
struct SinkLog {
  std::mutex mutex;
  std::string bytes;
  std::size_t calls = 0;
  // Counts calls inside the sink at once; it must never be above 1.
  std::atomic<int> inside{0};
  // misplaced: a call ran off the blocking pool; overlapped: two calls ran at the same time.
  std::atomic<bool> misplaced{false}, overlapped{false};

  // A sink that records every piece and stops after `stop_after` bytes (never when 0).
  HttpResponse::BodySink sink(std::size_t stop_after = 0) {
    return [this, stop_after](std::string_view piece) {
      // The check comes before the lock, because the lock would serialize overlapping calls and
      // hide them.
      if (++inside != 1) overlapped = true;
      if (!runtime::on_blocking_thread()) misplaced = true;
      std::lock_guard lock(mutex);
      bytes += piece;
      ++calls;
      --inside;
      // true asks for more; with stop_after 3 MiB the sink returns false once 3,145,728 bytes or
      // more are in.
      return stop_after == 0 || bytes.size() < stop_after;
    };
  }
};

// drain resolves to true when the whole body went through the sink, and to false when the sink
// stopped it.
Task<Result<bool>> drain_from(std::shared_ptr<HttpClient> client, std::string url, SinkLog* log,
                              std::size_t stop_after) {
  auto response = co_await client->get(url);
  if (!response) co_return fail(response.error());
  auto sink = log->sink(stop_after);
  co_return co_await response->drain(std::move(sink));
}

TEST_P(Http, DrainHandsEveryPieceInOrderToTheBlockingPool) {
  // A 64 KiB buffer against a body of 5 MiB plus 3 bytes forces many pieces, each of which must
  // keep its order.
  auto small_buffer = make_client(default_stall_limit, 64 * 1024);
  const std::string body = pattern_bytes(5 * 1024 * 1024 + 3, 41);
  server.serve("/big", body);
  server.serve("/empty", "");
  for (const auto& [path, expected] :
       {std::pair<std::string, std::string>{"/big", body}, {"/empty", ""}}) {
    SCOPED_TRACE(path);
    SinkLog log;
    auto got = block_on(drain_from(small_buffer, url(path), &log, 0));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(*got);
    EXPECT_TRUE(log.bytes == expected) << log.bytes.size() << " bytes";
    EXPECT_FALSE(log.misplaced.load());
    EXPECT_FALSE(log.overlapped.load());
    if (expected.empty()) {
      // An empty body ends the drain without a single call to the sink.
      EXPECT_EQ(log.calls, 0u);
    }
  }
}

// Buffers and handles pass from one transfer to the next: no byte of one body reaches another.
TEST_P(Http, DrainsOneAfterAnotherKeepTheirOwnBytes) {
  auto small_buffer = make_client(default_stall_limit, 64 * 1024);
  constexpr int kBodies = 16;
  std::vector<std::string> bodies;
  for (int i = 0; i < kBodies; ++i) {
    // Every fourth body (i = 0, 4, 8, 12) is 10 bytes, the others 150,000 + 7919·i, e.g. 157,919
    // bytes for i = 1.
    bodies.push_back(pattern_bytes(static_cast<std::size_t>(i % 4 == 0 ? 10 : 150000 + 7919 * i),
                                   static_cast<std::uint32_t>(50 + i)));
    server.serve("/b" + std::to_string(i), bodies.back());
  }
  std::vector<SinkLog> logs(kBodies);
  // The second round drains on buffers and handles already used by the first, where a stale byte
  // would show up.
  for (int round = 0; round < 2; ++round) {
    runtime::TaskSet<bool> set;
    for (int i = 0; i < kBodies; ++i) {
      logs[static_cast<std::size_t>(i)].bytes.clear();
      set.spawn(drain_from(small_buffer, url("/b" + std::to_string(i)),
                           &logs[static_cast<std::size_t>(i)], 0));
    }
    // Counts the drains that ended with true; any error or early stop lowers the count below 16.
    auto all = [](runtime::TaskSet<bool>* tasks) -> Task<int> {
      int good = 0;
      while (auto r = co_await tasks->next()) good += (*r && **r) ? 1 : 0;
      co_return good;
    };
    EXPECT_EQ(block_on(all(&set)), kBodies);
    for (int i = 0; i < kBodies; ++i) {
      EXPECT_TRUE(logs[static_cast<std::size_t>(i)].bytes == bodies[static_cast<std::size_t>(i)])
          << i;
    }
  }
}

TEST_P(Http, DrainThatTheSinkStopsEndsTheTransfer) {
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/endless", endless(gone));
  SinkLog log;
  // The sink stops at 3 MiB, so drain gives false and the endless connection must be closed.
  auto got = block_on(drain_from(client, url("/endless"), &log, 3u << 20));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_FALSE(*got);
  // Taken before waiting, so a call after the sink said stop would change the count.
  const std::size_t calls = log.calls;
  EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";
  EXPECT_EQ(log.calls, calls) << "the sink was called after it said stop";
}

TEST_P(Http, DrainOfABodyThatBreaksOffGivesTheSinkWhatCameFirst) {
  const std::string body = pattern_bytes(300000, 42);
  server.route("/cut", routes::cut_short(body, 100000));
  SinkLog log;
  auto got = block_on(drain_from(client, url("/cut"), &log, 0));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "request or response body error for url (" + url("/cut") + ")");
  // The sink keeps the 100,000 bytes that came before the break; drain's error does not take them
  // back.
  EXPECT_TRUE(log.bytes == body.substr(0, 100000)) << log.bytes.size() << " bytes";
}

// The end of a drained body runs once, on the blocking pool, after the sink has taken every byte
// and never beside it; not at all when the body breaks off or the sink stops it.
TEST_P(Http, DrainEndRunsOnceAfterTheWholeBodyOnly) {
  auto small_buffer = make_client(default_stall_limit, 64 * 1024);
  const std::string big = pattern_bytes(3 * 1024 * 1024 + 5, 43);
  const std::string small = pattern_bytes(4000, 44);
  const std::string cut = pattern_bytes(300000, 45);
  server.serve("/big", big);
  server.serve("/small", small);
  server.serve("/empty", "");
  server.route("/cut", routes::cut_short(cut, 100000));
  auto gone = std::make_shared<std::promise<void>>();
  server.route("/endless", endless(gone));
  struct Case {
    std::string path;
    std::size_t stop_after;
    std::optional<std::string> whole;  // the body when the drain ends with true
  };
  // whole is empty for /cut, which breaks off, and for /endless, which the sink stops at 1 MiB;
  // neither may run the end.
  const Case cases[] = {{"/big", 0, big},       {"/small", 0, small},   {"/empty", 0, ""},
                        {"/cut", 0, std::nullopt}, {"/endless", 1u << 20, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SinkLog log;
    std::atomic<int> ends{0};
    std::atomic<bool> end_misplaced{false}, end_overlapped{false};
    std::string bytes_at_end;
    auto run = [&]() -> Task<Result<bool>> {
      auto response = co_await small_buffer->get(url(c.path));
      if (!response) co_return fail(response.error());
      auto sink = log.sink(c.stop_after);
      HttpResponse::BodyEnd end = [&] {
        // A sink call still running when end begins would be an overlap; the bytes are copied
        // under the sink's lock.
        if (log.inside.load() != 0) end_overlapped = true;
        if (!runtime::on_blocking_thread()) end_misplaced = true;
        std::lock_guard lock(log.mutex);
        bytes_at_end = log.bytes;
        ++ends;
      };
      co_return co_await response->drain(std::move(sink), std::move(end));
    };
    auto got = block_on(run());
    if (c.whole) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(*got);
      EXPECT_EQ(ends.load(), 1);
      EXPECT_TRUE(bytes_at_end == *c.whole) << bytes_at_end.size() << " bytes";
    } else {
      // /cut ends with an error and /endless with false; either way the end must not have run.
      EXPECT_TRUE(!got.has_value() || !*got);
      EXPECT_EQ(ends.load(), 0);
    }
    EXPECT_FALSE(end_misplaced.load());
    EXPECT_FALSE(end_overlapped.load());
  }
}

// get_into is get() and drain() in one: the same bytes and end, get()'s failures before the body
// (so nothing reaches the sink) and drain()'s once it has begun.
TEST_P(Http, GetIntoFailsAsGetBeforeTheBodyAndAsDrainAfter) {
  const std::string body = pattern_bytes(700000, 46);
  server.serve("/whole", body);
  server.route("/r", routes::redirect(302, "/whole"));
  server.route("/404", routes::status(404, std::nullopt, "error page"));
  server.route("/cut", routes::cut_short(body, 100000));
  struct Case {
    std::string path;
    std::optional<std::string> whole;  // the body when it arrives
    bool before_body = false;
  };
  // /r shows that get_into follows redirects; /404 fails at the head, /cut after the body has
  // started.
  const Case cases[] = {{"/whole", body}, {"/r", body}, {"/404", std::nullopt, true},
                        {"/cut", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SinkLog log;
    std::atomic<int> ends{0};
    auto run = [&]() -> Task<std::expected<bool, StreamFailure>> {
      auto sink = log.sink();
      // Counts calls to the end callback, which must run once only for a whole body.
      BodyEnd end = [&ends] { ++ends; };
      co_return co_await client->get_into(url(c.path), std::move(sink), std::move(end));
    };
    const auto got = block_on(run());
    // The message get() or drain() gives for the same address.
    auto reference = [&]() -> Task<Result<bool>> {
      auto response = co_await client->get(url(c.path));
      if (!response) co_return fail(response.error());
      // The sink throws every piece away; only the message of the reference matters.
      co_return co_await response->drain([](std::string_view) { return true; });
    };
    const auto expected = block_on(reference());
    if (c.whole) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_TRUE(*got);
      EXPECT_TRUE(log.bytes == *c.whole) << log.bytes.size() << " bytes";
      EXPECT_EQ(ends.load(), 1);
    } else {
      ASSERT_FALSE(got.has_value());
      ASSERT_FALSE(expected.has_value());
      // get_into's message must equal the bare cause get or drain gives for the same address.
      EXPECT_EQ(got.error().message, expected.error());
      // before_body separates a failure at the head, when the sink was never called, from one in
      // the middle of the body.
      EXPECT_EQ(got.error().before_body, c.before_body);
      EXPECT_EQ(ends.load(), 0);
      if (c.before_body) {
        EXPECT_EQ(log.calls, 0u);
      }
    }
    EXPECT_FALSE(log.misplaced.load());
  }
}

// A cancelled drain resumes its task only once the sink has returned: the sink works on the
// task's own state.
TEST_P(Http, CancelledDrainWaitsForTheSink) {
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/endless", endless(gone));
  // sink_inside is set while the sink runs, release lets it return, and sink_ran_at_unwind records
  // the state when the task unwinds.
  std::atomic<bool> sink_inside{false}, release{false}, sink_ran_at_unwind{false};
  struct AtUnwind {
    std::atomic<bool>* inside;
    std::atomic<bool>* seen;
    // Runs when the coroutine frame is destroyed; it records whether the sink was still running at
    // that moment.
    ~AtUnwind() { *seen = inside->load(); }
  };
  auto task = [](std::shared_ptr<HttpClient> c, std::string address, std::atomic<bool>* inside,
                 std::atomic<bool>* go, std::atomic<bool>* seen) -> Task<Result<bool>> {
    AtUnwind guard{inside, seen};
    auto response = co_await c->get(address);
    if (!response) co_return fail(response.error());
    HttpResponse::BodySink sink = [inside, go](std::string_view) {
      *inside = true;
      // Blocks for up to 5000 × 1 ms, about 5 s, until the test releases it, holding the sink
      // inside while the task is cancelled.
      for (int i = 0; i < 5000 && !go->load(); ++i) std::this_thread::sleep_for(1ms);
      *inside = false;
      return true;
    };
    co_return co_await response->drain(std::move(sink));
  };
  {
    runtime::TaskSet<bool> set;
    set.spawn(task(client, url("/endless"), &sink_inside, &release, &sink_ran_at_unwind));
    while (!sink_inside.load()) std::this_thread::sleep_for(1ms);
    // Cancels while the sink is blocked; the 100 ms sleep gives a wrong early unwind time to
    // happen before the release.
    set.cancel_all();
    std::this_thread::sleep_for(100ms);
    release = true;
    block_on(set.shutdown());
  }
  // False means the task unwound only after the sink had returned.
  EXPECT_FALSE(sink_ran_at_unwind.load());
  EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";
}

// Bounds small enough for a test; the production ones are build settings.
std::shared_ptr<HttpClient> bounded_client(BodyLimits limits, SpeedFloor floor = {}) {
  // Built from blank options rather than the loopback ones: only the User-Agent, the CA file, the
  // limits and the speed floor are set.
  HttpClientOptions options;
  options.user_agent = launcher_user_agent();
  options.ca_file = TestServer::ca_file();
  options.limits = limits;
  options.speed_floor = floor;
  auto client = HttpClient::create(std::move(options));
  // A failed create throws, ending the test with an error instead of a null client.
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

Task<std::expected<bool, StreamFailure>> stream_into(std::shared_ptr<HttpClient> client,
                                                     std::string url, SinkLog* log) {
  auto sink = log->sink();
  // No end callback is passed, so only the sink and the result matter.
  co_return co_await client->get_into(std::move(url), std::move(sink));
}

// A body without end, or one longer than its bound, is refused: held in memory at the bound the
// caller chose (or the client's), streamed at the client's, and at the head already when the
// declared length is beyond it. Nothing past the bound is taken.
TEST_P(Http, BodiesBeyondTheirBoundAreRefused) {
  // The bounds are 64 KiB for documents, 1 MiB in memory and 2 MiB streamed; /at-bound is exactly
  // 1 MiB and is still accepted.
  const BodyLimits limits{.document = 64 * 1024, .memory = 1 << 20, .streamed = 2 << 20};
  auto bounded = bounded_client(limits);
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/endless", endless(gone));
  server.serve("/at-bound", pattern_bytes(1 << 20, 3));
  server.serve("/declared", pattern_bytes(3 << 20, 4));
  // The refusal names the bound in KiB or MiB, with the body-error cause before the URL.
  auto refused = [&](const std::string& path, const std::string& bound) {
    return "request or response body error (larger than " + bound + ") for url (" + url(path) + ")";
  };

  EXPECT_EQ(fetch(*bounded, url("/at-bound")), pattern_bytes(1 << 20, 3));
  EXPECT_EQ(fetch(*bounded, url("/endless")),
            fail(unreachable(url("/endless"), refused("/endless", "1 MiB"))));
  // The third argument asks for the document bound, so the same endless body is refused at 64 KiB.
  EXPECT_EQ(block_on(fetch_bytes(*bounded, url("/endless"), limits.document)),
            fail(unreachable(url("/endless"), refused("/endless", "64 KiB"))));
  // /declared announces 3 MiB, above the 1 MiB bound, so it is refused from its head.
  EXPECT_EQ(fetch(*bounded, url("/declared")),
            fail(unreachable(url("/declared"), refused("/declared", "1 MiB"))));
  EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";

  for (const auto& [path, before_body] : {std::pair{"/endless", false}, {"/declared", true}}) {
    SCOPED_TRACE(path);
    SinkLog log;
    const auto got = block_on(stream_into(bounded, url(path), &log));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, refused(path, "2 MiB"));
    // /declared is refused at its head (before_body true); /endless only after its stream passed 2
    // MiB.
    EXPECT_EQ(got.error().before_body, before_body);
    // Nothing past the 2 MiB bound may reach the sink.
    EXPECT_LE(log.bytes.size(), limits.streamed);
  }
  // The client goes on working.
  EXPECT_EQ(fetch(*bounded, url("/at-bound")), pattern_bytes(1 << 20, 3));
}

// A response that goes on sending past its Content-Length: the body is what the head declared.
// Over plain HTTP the surplus arrives with the body and the connection is closed; over TLS it is
// still unread when the body ends, and libcurl keeps the connection (the server's writes stop
// once it is full), so each read here has a client of its own.
TEST_P(Http, BodyEndsAtItsDeclaredLength) {
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  server.route("/overrun", [gone](Exchange& ex) {
    // Declares 10 bytes and then keeps writing 64 KiB pieces until a write fails.
    ex.respond_head(200, {{"Content-Length", "10"}});
    const std::string piece(64 * 1024, 'x');
    if (ex.write("0123456789")) {
      while (ex.write(piece)) {
      }
    }
    gone->set_value();
  });
  // A fresh client, because over TLS the connection may stay open with unread surplus and could
  // affect the next read.
  EXPECT_EQ(fetch(*make_client(), url("/overrun")), "0123456789");
  // Only over plain HTTP is the connection closed after the declared length.
  if (!tls()) {
    EXPECT_TRUE(ready_within(gone_future, 10s)) << "the connection stayed open";
  }
  server.route("/overrun-too", [](Exchange& ex) {
    ex.respond_head(200, {{"Content-Length", "10"}});
    while (ex.write("0123456789")) {
    }
  });
  SinkLog log;
  // The streamed body must also stop at the 10 declared bytes.
  const auto streamed = block_on(stream_into(make_client(), url("/overrun-too"), &log));
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
  EXPECT_EQ(log.bytes, "0123456789");
}

// A transfer that keeps receiving, but below the speed floor for a whole span, ends: a trickled
// body as a body error, a trickled head as a send error. A fast one through the same client is
// not touched, nor is one that waits for a slow reader.
TEST_P(Http, TransferBelowTheSpeedFloorEnds) {
  // The floor is 1024 bytes a second over 1000 ms; the trickle of 100,000 bytes would take about
  // 10,000 s.
  const SpeedFloor floor{.bytes_per_second = 1024, .over = 1000ms};
  auto floored = bounded_client(BodyLimits{}, floor);
  // 10 bytes a second, well below the floor however busy the machine is.
  server.route("/trickle", routes::slow(pattern_bytes(100'000, 5), 1, 100ms));
  server.route("/trickled-head", [](Exchange& ex) {
    // The head is sent one byte every 100 ms, so it stays incomplete for seconds and fails as a
    // send error.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (char c : head) {
      // Stops when a write fails or the wait returns false, once the client is gone.
      if (!ex.write(std::string_view(&c, 1)) || !ex.wait(100ms)) return;
    }
  });
  const auto slow = [&](const std::string& what, const std::string& path) {
    return what + " (slower than 1 KiB/s for 1 s) for url (" + url(path) + ")";
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(*floored, url("/trickle")),
            fail(unreachable(url("/trickle"), slow("request or response body error", "/trickle"))));
  EXPECT_EQ(
      fetch(*floored, url("/trickled-head")),
      fail(unreachable(url("/trickled-head"), slow("error sending request", "/trickled-head"))));
  SinkLog log;
  const auto streamed = block_on(stream_into(floored, url("/trickle"), &log));
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().message, slow("request or response body error", "/trickle"));
  // The streamed trickle fails after its head was accepted, so before_body is false.
  EXPECT_FALSE(streamed.error().before_body);
  // Each ended after about one span, not after the minutes the trickle would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  const std::string big = pattern_bytes(8 << 20, 6);
  server.serve("/fast", big);
  // An 8 MiB body through the same floored client must pass untouched.
  EXPECT_TRUE(fetch(*floored, url("/fast")) == big);
  // Paused for a reader that takes a piece every 300 ms: the waiting is not slowness.
  std::size_t peak = 0;
  server.serve("/paused", pattern_bytes(64 * 1024, 7));
  // A 16 KiB buffer and a 300 ms pause per piece hold the 64 KiB body back for a while; the floor
  // must not count that waiting.
  auto small_buffer = [&] {
    HttpClientOptions options;
    options.user_agent = launcher_user_agent();
    options.ca_file = TestServer::ca_file();
    options.speed_floor = floor;
    options.stream_buffer_limit = 16 * 1024;
    return HttpClient::create(std::move(options)).value();
  }();
  auto read = block_on(read_all(small_buffer, url("/paused"), 300ms, &peak));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, pattern_bytes(64 * 1024, 7));
}

// ---------------------------------------------------------------------------------------------

// A loopback port that was free a moment ago and has no listener now.
std::uint16_t closed_port() {
  // Binding port 0 gets a free port from the system; the acceptor closes on return, leaving the
  // port without a listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

TEST(HttpClientFailures, NoConnectionIsASendError) {
  auto client = make_client();
  std::string port = std::to_string(closed_port());
  struct Case {
    std::string address;
    std::string cause;
  };
  // The uppercase scheme and the space reach the cause lowercased and as %20, while the prefix
  // keeps the address as given; .invalid never resolves.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/pack.toml",
       "error sending request for url (http://127.0.0.1:" + port + "/pack.toml)"},
      // The message repeats the address as given; the cause names it as parsed.
      {"HTTP://127.0.0.1:" + port + "/a b",
       "error sending request for url (http://127.0.0.1:" + port + "/a%20b)"},
      {"http://name.invalid/x", "error sending request for url (http://name.invalid/x)"},
  };
  for (const auto& c : cases) {
    auto got = fetch(*client, c.address);
    ASSERT_FALSE(got.has_value()) << c.address;
    EXPECT_EQ(got.error(), c.address + " nicht erreichbar: " + c.cause);
  }
}

TEST(HttpClientFailures, RequestsThatCannotBeFormed) {
  auto client = make_client();
  struct Case {
    std::string address;
    std::string cause;
  };
  // An address that does not parse has no "for url" part; one with another scheme parses, so the
  // cause names it.
  const Case cases[] = {
      {"", "builder error"},
      {"pack.toml", "builder error"},
      {"http://", "builder error"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
  };
  for (const auto& c : cases) {
    auto got = fetch(*client, c.address);
    ASSERT_FALSE(got.has_value()) << c.address;
    EXPECT_EQ(got.error(), c.address + " nicht erreichbar: " + c.cause);
  }
}

TEST(HttpClientFailures, HttpsNeedsATrustedCertificate) {
  // The check is skipped under Wine because its TLS accepts what Windows refuses.
  if (talven::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel accepts a chain that no root in the system's store vouches "
                    "for; Windows refuses it";
  }
  TestServer server;
  server.serve("/x", "secret");
  auto trusting_nobody = make_client(default_stall_limit, std::size_t{1} << 20, false);
  auto got = fetch(*trusting_nobody, server.https_url("/x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), server.https_url("/x") + " nicht erreichbar: error sending request for url (" +
                             server.https_url("/x") + ")");
  // The handshake fails, so no request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientFailures, AddressParsedAsAWholeBeforeSending) {
  TestServer server;
  // The route is the encoded form the client must send for "/a b".
  server.serve("/a%20b", "spaced");
  auto client = make_client();
  // Leading spaces, an uppercase scheme, a space and a trailing newline must all be handled while
  // parsing, to end at /a%20b.
  std::string address = "  HTTP://127.0.0.1:" + std::to_string(server.http_port()) + "/a b\n";
  EXPECT_EQ(fetch(*client, address), "spaced");
}

}  // namespace
}  // namespace talven::net
