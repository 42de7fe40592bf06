#pragma once
// A loopback HTTP and HTTPS server inside the test process. Each path is routed to a handler
// that answers through an Exchange: a normal response, or faults made by hand (any status line,
// a body cut short, a connection reset, a stall, a slow body). Every request is recorded.
//
// One thread accepts per listener and one thread serves each connection with blocking I/O, so
// handlers are plain sequential code. Destroying the server wakes every handler that waits or
// writes and joins all threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace talven::testing {

// A socket as the system names it: a file descriptor, or Winsock's SOCKET handle.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  bool tls = false;
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;  // in the order sent

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

// The standard reason phrase of a status code, empty for a code that has none.
std::string_view standard_reason(int status);

class TestServer;

// One request and the connection it came on. A handler that answers with respond() leaves the
// connection open for the next request; after anything else the connection is closed.
class Exchange {
 public:
  struct Transport;

  const RecordedRequest& request() const { return request_; }

  // A whole response. `reason`: the phrase after the code; none given means the standard phrase.
  // Content-Length is added unless the status forbids a body (1xx, 204, 304).
  void respond(int status, std::string_view body = {}, const HeaderList& headers = {},
               std::optional<std::string_view> reason = std::nullopt);
  // Only the status line and headers (nothing added), for handlers that then write the body.
  void respond_head(int status, const HeaderList& headers,
                    std::optional<std::string_view> reason = std::nullopt);

  // Raw bytes to the peer; false once the peer is gone or the server stops.
  bool write(std::string_view bytes);
  // Waits; false when the server stops meanwhile.
  bool wait(std::chrono::milliseconds time);
  // Waits until the server stops.
  void hang();
  // Waits until the peer closes its side of the connection; false when it has not within `limit`
  // or the server stops first.
  bool wait_for_peer_close(std::chrono::milliseconds limit);
  // Orderly close (TLS close_notify, then FIN) and abortive close (RST).
  void close();
  void reset();

  std::uint64_t bytes_written() const { return written_; }

 private:
  friend class TestServer;
  Exchange(TestServer& server, Transport& transport, RecordedRequest request)
      : server_(server), transport_(transport), request_(std::move(request)) {}

  TestServer& server_;
  Transport& transport_;
  RecordedRequest request_;
  bool keep_alive_ = false;
  bool closed_ = false;
  std::uint64_t written_ = 0;
};

using Handler = std::function<void(Exchange&)>;

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>" + path, or the same over HTTPS.
  std::string http_url(std::string_view path) const;
  std::string https_url(std::string_view path) const;
  std::string url(bool tls, std::string_view path) const {
    return tls ? https_url(path) : http_url(path);
  }
  std::uint16_t http_port() const { return http_port_; }
  std::uint16_t https_port() const { return https_port_; }

  // The PEM file of the authority that signed the HTTPS listener's certificate.
  static std::string ca_file();

  // Routes a path (the request target without its query) to a handler; replaces an earlier
  // route of the same path. Unrouted paths get 404.
  void route(std::string path, Handler handler);
  void serve(std::string path, std::string body);  // 200 with these bytes

  std::vector<RecordedRequest> requests() const;
  std::size_t connections_accepted() const { return accepted_.load(); }

  bool stopping() const { return stopping_.load(); }

 private:
  friend class Exchange;
  struct Listener;

  void accept_loop(Listener& listener);
  void serve_connection(NativeSocket fd, bool tls);
  template <class Stream>
  void serve_requests(Stream& stream, Exchange::Transport& transport, bool tls);
  std::optional<Handler> handler_for(const std::string& target) const;
  bool wait_for_stop(std::chrono::milliseconds time);

  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<RecordedRequest> requests_;
  std::map<std::uint64_t, NativeSocket> live_fds_;  // connection id -> socket, to wake them on stop
  std::uint64_t next_connection_ = 0;
  std::vector<std::thread> connection_threads_;
  std::unique_ptr<Listener> http_, https_;
  std::uint16_t http_port_ = 0, https_port_ = 0;
  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
};

// Ready-made handlers.
namespace routes {

std::shared_ptr<const std::string> shared_bytes(std::string bytes);

// 200 with the bytes.
Handler bytes(std::string body);
Handler bytes(std::shared_ptr<const std::string> body);
// A status with an optional phrase (none given: the standard one) and body.
Handler status(int code, std::optional<std::string> reason = std::nullopt, std::string body = {});
// A redirect to `location` (as written, relative or absolute).
Handler redirect(int code, std::string location);
// Declares the whole body's length but sends only its first `sent` bytes, then closes.
Handler cut_short(std::string body, std::size_t sent);
// Sends the head and the first `sent` bytes of the body, then resets the connection.
Handler reset_after(std::string body, std::size_t sent);
// Sends the head and the first `sent` bytes, then nothing until the server stops.
Handler stall_after(std::string body, std::size_t sent);
// Reads the request and never answers.
Handler no_answer();
// Sends the body in pieces of `piece` bytes with `gap` between them.
Handler slow(std::string body, std::size_t piece, std::chrono::milliseconds gap);

}  // namespace routes

}  // namespace talven::testing
