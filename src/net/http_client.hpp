#pragma once
// The launcher's one HTTP client: libcurl (OpenSSL on Linux, Schannel with the system's store on
// Windows), one connection pool shared by every request, redirects, proxy variables and the CA
// store as libcurl handles them, and on Windows the proxy of the Internet Options. All transfers
// run on one small network thread; the tasks that await them stay free meanwhile.
//
// Failures are described in the client's own words, each naming the address concerned:
//   "error sending request for url (…)"         no connection, name not resolved, TLS, transport
//   "error following redirect for url (…)"      the redirect policy gave up
//   "request or response body error for url (…)" the body broke off, or no byte came for too long,
//                                                 or it went on past its Content-Length
//   "request or response body error (larger than 16 MiB) for url (…)"   beyond the body's bound
//   "request or response body error (slower than 1 KiB/s for 60 s) for url (…)"   below the floor
//   "builder error" / "builder error for url (…)" the request could not be formed
//   "HTTP status client error (404 Not Found) for url (…)"   and "server error" for 500 to 599
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace talven::net {

// "TalvenLauncher/" and the launcher's version.
std::string launcher_user_agent();

// A transfer that receives no byte for this long fails as a body error; a paused stream (its
// reader is behind) does not count as stalled.
inline constexpr std::chrono::seconds default_stall_limit{60};

// The most a response body may hold. A body held in memory is bounded by its caller's choice of
// `document` (descriptions, metadata, a service's JSON reply) or `memory` (everything else); a
// streamed one by `streamed`. A declared Content-Length beyond the bound fails at the head.
struct BodyLimits {
  std::uint64_t document = build::max_document_bytes;
  std::uint64_t memory = build::max_memory_bytes;
  std::uint64_t streamed = build::max_download_bytes;
};

// A transfer that receives fewer than `bytes_per_second` on average over a span of `over` fails
// (a body error, a send error while the head is still coming), the way curl's --speed-limit and
// --speed-time do. Time while a stream is paused for its reader does not count.
struct SpeedFloor {
  std::uint64_t bytes_per_second = build::min_speed_bytes;
  std::chrono::milliseconds over = std::chrono::seconds(build::min_speed_seconds);
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds stall_limit = default_stall_limit;
  SpeedFloor speed_floor;
  BodyLimits limits;
  // Body bytes a streamed response holds for its reader before the transfer is paused.
  std::size_t stream_buffer_limit = std::size_t{1} << 20;
  // For tests: trust the authorities in this PEM file instead of the system's store.
  std::string ca_file;
  // Only HTTPS, for the request and every redirect: anything else fails to send or to follow.
  bool https_only = false;
};

namespace detail {
struct Transfer;
class Engine;
}  // namespace detail

class HttpResponse;

// Where a streamed body goes; see HttpResponse::drain.
using BodySink = std::move_only_function<bool(std::string_view)>;
using BodyEnd = std::move_only_function<void()>;

// Why get_into failed: the client's description, and whether the body had begun.
struct StreamFailure {
  std::string message;
  bool before_body = false;  // as get() fails: no response, a refused status, a redirect
};

// Shared through std::shared_ptr; safe to use from any thread and any number of tasks at once.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Fails when the TLS layer or the transfer machinery cannot be set up.
  static Result<std::shared_ptr<HttpClient>> create(std::string user_agent);
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET with the whole body in memory. A final status from 400 to 599 fails, and so does a body
  // of more than `max_body` bytes (none given: the client's `limits.memory`).
  runtime::Task<Result<std::string>> get_bytes(std::string url,
                                               std::optional<std::uint64_t> max_body = {});

  // GET whose body is then read piece by piece. Resolves once the final response's head has
  // arrived; a status from 400 to 599 fails here.
  runtime::Task<Result<HttpResponse>> get(std::string url);

  // get() and then drain() in one: the body goes to `sink` and `end` as drain hands them on,
  // with no stop at the head in between, so a small body costs one trip to the network thread
  // and one back. Fails with get()'s messages before the body and drain()'s after it.
  runtime::Task<std::expected<bool, StreamFailure>> get_into(std::string url, BodySink sink,
                                                             BodyEnd end = nullptr);

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Private {};

 public:
  HttpClient(Private, HttpClientOptions options, std::unique_ptr<detail::Engine> engine);

 private:
  // Sets the transfer's proxy from the system's settings where they decide it.
  runtime::Task<void> find_proxy(detail::Transfer& transfer);

  HttpClientOptions options_;
  std::unique_ptr<detail::Engine> engine_;
};

// A response whose body has not been read yet. Destroying it before the end of the body stops
// the transfer. Move-only; one reader at a time.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&& other) noexcept = default;
  HttpResponse& operator=(HttpResponse&& other) noexcept;
  ~HttpResponse();

  int status() const { return status_; }
  // The final address, after redirects.
  const std::string& url() const { return url_; }

  // The body bytes that arrived since the last call, waiting until there are some; none at the
  // end of the body. The transfer is paused while the reader is behind, so the bytes held here
  // stay bounded by the client's stream buffer limit and one network read.
  runtime::Task<Result<std::optional<std::string>>> next_chunk();

  // Hands the rest of the body to `sink` piece by piece, in order, on the run time's blocking
  // pool: one call at a time, while the network goes on receiving into a second buffer (the two
  // are reused, so a long body costs no allocation per piece). `sink` returns false to stop the
  // transfer. Resolves with true at the end of the body, with false when the sink stopped it, or
  // with the body's failure once the sink has taken every byte that came before it. The sink is
  // never running once this resolves, also when the awaiting task is cancelled.
  // `end`, when given, runs on the blocking pool once the sink has taken the whole body, before
  // this resolves with true: in the same job as the last piece when the end of the body is
  // known by then, so finishing a small file costs no trip of its own. It does not run when the
  // body fails, the sink stops it or the task is cancelled.
  using BodySink = net::BodySink;
  using BodyEnd = net::BodyEnd;
  runtime::Task<Result<bool>> drain(BodySink sink, BodyEnd end = nullptr);

  // The most body bytes held for the reader at any one time so far.
  std::size_t peak_buffered() const;

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<HttpClient> client, std::shared_ptr<detail::Transfer> transfer,
               int status, std::string url)
      : client_(std::move(client)), transfer_(std::move(transfer)), status_(status),
        url_(std::move(url)) {}
  void abandon();

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<detail::Transfer> transfer_;
  int status_ = 0;
  std::string url_;
};

// GET the address with the shared client and return the whole body, of at most `max_body` bytes
// (none given: the client's `limits.memory`); any failure, a status from 400 to 599 and a larger
// body included, gives "<address as passed> nicht erreichbar: <the client's description>".
runtime::Task<Result<std::string>> fetch_bytes(HttpClient& client, std::string url,
                                               std::optional<std::uint64_t> max_body = {});

}  // namespace talven::net
