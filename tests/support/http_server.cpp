#include "http_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "test_ca.hpp"

namespace talven::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The few socket calls that differ between POSIX and Winsock.
#ifdef _WIN32
constexpr NativeSocket invalid_socket = INVALID_SOCKET;
void close_socket(NativeSocket s) {
  ::closesocket(s);
}
void set_receive_timeout(NativeSocket s, int ms) {
  const DWORD value = ms;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}
#else
constexpr NativeSocket invalid_socket = -1;
void close_socket(NativeSocket s) {
  ::close(s);
}
void set_receive_timeout(NativeSocket s, int ms) {
  timeval tv{0, ms * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
#endif

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// Beast's table, so the server's phrases do not come from the client's own.
std::string_view standard_reason(int status) {
  namespace http = boost::beast::http;
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return "";
  const auto reason = http::obsolete_reason(known);
  return {reason.data(), reason.size()};
}

// ---------------------------------------------------------------------------------------------
// Transports: the same blocking writes and closes over TCP and over TLS.

struct Exchange::Transport {
  virtual ~Transport() = default;
  virtual bool write(std::string_view bytes) = 0;
  tcp::socket* socket = nullptr;

  // FIN after what was written, then a short drain so unread input does not turn it into RST.
  void close() {
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    set_receive_timeout(socket->native_handle(), 200);
    char sink[4096];
    while (::recv(socket->native_handle(), sink, sizeof sink, 0) > 0) {
    }
  }
  void reset() {
    linger hard{1, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&hard), sizeof hard);
    boost::system::error_code ec;
    socket->close(ec);
  }
};

namespace {

struct TcpTransport final : Exchange::Transport {
  explicit TcpTransport(tcp::socket& s) { socket = &s; }
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    asio::write(*socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
};

struct TlsTransport final : Exchange::Transport {
  TlsTransport(ssl::stream<tcp::socket&>& s, tcp::socket& raw) : stream(s) { socket = &raw; }
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  ssl::stream<tcp::socket&>& stream;
};

std::string status_line(int status, std::optional<std::string_view> reason) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  line += reason ? *reason : standard_reason(status);
  line += "\r\n";
  return line;
}

std::string head_text(int status, const HeaderList& headers,
                      std::optional<std::string_view> reason) {
  std::string head = status_line(status, reason);
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

void Exchange::respond(int status, std::string_view body, const HeaderList& headers,
                       std::optional<std::string_view> reason) {
  HeaderList all = headers;
  bool bodyless = status < 200 || status == 204 || status == 304;
  if (!bodyless) all.emplace_back("Content-Length", std::to_string(body.size()));
  bool ok = write(head_text(status, all, reason));
  if (ok && !bodyless && !body.empty()) ok = write(body);
  keep_alive_ = ok;
}

void Exchange::respond_head(int status, const HeaderList& headers,
                            std::optional<std::string_view> reason) {
  write(head_text(status, headers, reason));
}

bool Exchange::write(std::string_view bytes) {
  if (closed_ || server_.stopping()) return false;
  if (!transport_.write(bytes)) return false;
  written_ += bytes.size();
  return true;
}

bool Exchange::wait(std::chrono::milliseconds time) { return server_.wait_for_stop(time); }

void Exchange::hang() {
  while (server_.wait_for_stop(std::chrono::hours(1))) {
  }
}

bool Exchange::wait_for_peer_close(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!server_.stopping() && std::chrono::steady_clock::now() < end) {
#ifdef _WIN32
    // No POLLRDHUP: what the peer still sends (a TLS close_notify before its FIN) is read and
    // dropped, since nothing reads this exchange any more; the end of the stream (or an error)
    // means it closed.
    WSAPOLLFD p{static_cast<SOCKET>(transport_.socket->native_handle()), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 20) > 0) {
      if (p.revents & (POLLHUP | POLLERR)) return true;
      char sink[4096];
      if (::recv(p.fd, sink, sizeof sink, 0) <= 0) return true;
    }
#else
    pollfd p{transport_.socket->native_handle(), POLLRDHUP, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
#endif
  }
  return false;
}

void Exchange::close() {
  if (closed_) return;
  closed_ = true;
  transport_.close();
}

void Exchange::reset() {
  if (closed_) return;
  closed_ = true;
  transport_.reset();
}

// ---------------------------------------------------------------------------------------------

struct TestServer::Listener {
  NativeSocket fd = invalid_socket;
  bool tls = false;
  std::thread thread;
};

struct TestServer::TlsContext {
  ssl::context context{ssl::context::tls_server};
};

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choice.
NativeSocket listen_loopback(std::uint16_t& port) {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("test server: WSAStartup");
  // Not inherited: the launcher's children must not hold the test's sockets.
  NativeSocket fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
  NativeSocket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (fd == invalid_socket) throw std::runtime_error("test server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 128) != 0) {
    close_socket(fd);
    throw std::runtime_error("test server: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

TestServer::TestServer() : tls_(std::make_unique<TlsContext>()) {
  const TestCertificates& certs = test_certificates();
  tls_->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1);
  tls_->context.use_certificate_chain(
      asio::buffer(certs.server_cert_pem.data(), certs.server_cert_pem.size()));
  tls_->context.use_private_key(
      asio::buffer(certs.server_key_pem.data(), certs.server_key_pem.size()),
      ssl::context::pem);

  http_ = std::make_unique<Listener>();
  https_ = std::make_unique<Listener>();
  http_->fd = listen_loopback(http_port_);
  https_->fd = listen_loopback(https_port_);
  https_->tls = true;
  http_->thread = std::thread([this] { accept_loop(*http_); });
  https_->thread = std::thread([this] { accept_loop(*https_); });
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  for (Listener* l : {http_.get(), https_.get()}) {
#ifdef _WIN32
    close_socket(l->fd);  // wakes the blocking accept (a shutdown does not on Winsock)
    l->thread.join();
#else
    ::shutdown(l->fd, SHUT_RDWR);  // wakes the blocking accept
    l->thread.join();
    ::close(l->fd);
#endif
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
#ifdef _WIN32
    // A shutdown does not wake a blocking recv under Wine; closing the socket does. The
    // connection's thread then lets go of the number without closing it again.
    for (auto& [id, fd] : live_fds_) {
      close_socket(fd);
      fd = invalid_socket;
    }
#else
    for (auto& [id, fd] : live_fds_) ::shutdown(fd, SHUT_RDWR);
#endif
    threads.swap(connection_threads_);
  }
  for (auto& t : threads) t.join();
}

std::string TestServer::http_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}

std::string TestServer::https_url(std::string_view path) const {
#ifdef _WIN32
  // curl on Schannel does not match IP addresses in certificates; the name is in it as well.
  return "https://localhost:" + std::to_string(https_port_) + std::string(path);
#else
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
#endif
}

std::string TestServer::ca_file() { return test_certificates().ca_file.string(); }

void TestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void TestServer::serve(std::string path, std::string body) {
  route(std::move(path), routes::bytes(std::move(body)));
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<Handler> TestServer::handler_for(const std::string& target) const {
  std::string_view path = target;
  path = path.substr(0, path.find('?'));
  std::lock_guard lock(mutex_);
  auto it = routes_.find(path);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

bool TestServer::wait_for_stop(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, time, [this] { return stopping_.load(); });
}

void TestServer::accept_loop(Listener& listener) {
  while (!stopping_) {
#ifdef _WIN32
    NativeSocket fd = ::accept(listener.fd, nullptr, nullptr);
    if (fd == invalid_socket) {
      if (::WSAGetLastError() == WSAECONNRESET && !stopping_) continue;
      return;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    const BOOL one = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
#else
    NativeSocket fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
    accepted_++;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(fd);
      return;
    }
    std::uint64_t id = next_connection_++;
    live_fds_[id] = fd;
    bool tls = listener.tls;
    connection_threads_.emplace_back([this, fd, id, tls] {
      asio::io_context io;  // only to own the socket; every operation here is blocking
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd, ec);
      if (!ec) {
        if (tls) {
          ssl::stream<tcp::socket&> stream(socket, tls_->context);
          stream.handshake(ssl::stream_base::server, ec);
          if (!ec) {
            TlsTransport transport(stream, socket);
            serve_requests(stream, transport, true);
          }
        } else {
          TcpTransport transport(socket);
          serve_requests(socket, transport, false);
        }
      }
      // Forget the socket before it is closed, so a stop never touches a reused number.
      std::lock_guard lock(mutex_);
      const bool closed_by_stop = live_fds_[id] == invalid_socket;
      live_fds_.erase(id);
      if (closed_by_stop) {
        socket.release(ec);
      } else {
        socket.close(ec);
      }
    });
  }
}

template <class Stream>
void TestServer::serve_requests(Stream& stream, Exchange::Transport& transport, bool tls) {
  boost::beast::flat_buffer buffer;
  while (!stopping_) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& message = parser.get();
    RecordedRequest request;
    request.tls = tls;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Exchange exchange(*this, transport, request);
    std::optional<Handler> handler = handler_for(request.target);
    try {
      if (handler) {
        (*handler)(exchange);
      } else {
        exchange.respond(404);
      }
    } catch (...) {
      exchange.reset();
    }
    if (exchange.closed_) return;
    if (!exchange.keep_alive_ || !message.keep_alive()) {
      exchange.close();
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

namespace routes {

std::shared_ptr<const std::string> shared_bytes(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

Handler bytes(std::string body) { return bytes(shared_bytes(std::move(body))); }

Handler bytes(std::shared_ptr<const std::string> body) {
  return [body](Exchange& ex) { ex.respond(200, *body); };
}

Handler status(int code, std::optional<std::string> reason, std::string body) {
  return [=](Exchange& ex) {
    if (reason) {
      ex.respond(code, body, {}, *reason);
    } else {
      ex.respond(code, body);
    }
  };
}

Handler redirect(int code, std::string location) {
  return [=](Exchange& ex) { ex.respond(code, "moved", {{"Location", location}}); };
}

Handler cut_short(std::string body, std::size_t sent) {
  return [=](Exchange& ex) {
    ex.respond_head(200, {{"Content-Length", std::to_string(body.size())}});
    ex.write(std::string_view(body).substr(0, sent));
    ex.close();
  };
}

Handler reset_after(std::string body, std::size_t sent) {
  return [=](Exchange& ex) {
    ex.respond_head(200, {{"Content-Length", std::to_string(body.size())}});
    ex.write(std::string_view(body).substr(0, sent));
    ex.wait(std::chrono::milliseconds(50));  // let the client take the head before the reset
    ex.reset();
  };
}

Handler stall_after(std::string body, std::size_t sent) {
  return [=](Exchange& ex) {
    ex.respond_head(200, {{"Content-Length", std::to_string(body.size())}});
    ex.write(std::string_view(body).substr(0, sent));
    ex.hang();
    ex.reset();
  };
}

Handler no_answer() {
  return [](Exchange& ex) {
    ex.hang();
    ex.reset();
  };
}

Handler slow(std::string body, std::size_t piece, std::chrono::milliseconds gap) {
  return [=](Exchange& ex) {
    ex.respond_head(200, {{"Content-Length", std::to_string(body.size())}});
    for (std::size_t at = 0; at < body.size(); at += piece) {
      if (at > 0 && !ex.wait(gap)) break;
      if (!ex.write(std::string_view(body).substr(at, piece))) break;
    }
    ex.close();
  };
}

}  // namespace routes

}  // namespace talven::testing
