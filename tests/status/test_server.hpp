#pragma once
// A loopback game server that answers the status request with scripted bytes. It reads the
// request the way a real server frames it (handshake length, handshake, then the two-byte status
// request), records it, sends its reply, and then closes or holds the connection open.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "status/wire.hpp"

namespace talven::status::testing {

struct Script {
  Bytes reply;        // sent once the whole request has arrived
  bool hold = false;  // keep the connection open after the reply instead of closing it
};

class TestServer {
 public:
  explicit TestServer(Script script, const char* address = "127.0.0.1")
      : script_(std::move(script)),
        acceptor_(io_, {boost::asio::ip::make_address(address), 0}) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~TestServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Every request received so far, one per connection that sent a whole one.
  std::vector<Bytes> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Waits until the client has closed `count` held connections; false after `limit`.
  bool wait_client_closed(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return client_closed_ >= count; });
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> session(tcp::socket socket) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    Bytes request;
    VarIntReader length;
    for (auto step = VarIntReader::Step::more; step == VarIntReader::Step::more;) {
      std::uint8_t byte = 0;
      auto [error, n] = co_await boost::asio::async_read(socket, boost::asio::buffer(&byte, 1), tuple);
      if (error) co_return;
      request.push_back(byte);
      step = length.push(byte);
      if (step == VarIntReader::Step::too_long) co_return;
    }
    Bytes rest(length.value() + 2);  // the handshake, then the status request
    auto [read_error, n] = co_await boost::asio::async_read(socket, boost::asio::buffer(rest), tuple);
    if (read_error) co_return;
    request.insert(request.end(), rest.begin(), rest.end());
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (!script_.reply.empty()) {
      // The client may close early (that is what some cases test): ignore write errors.
      co_await boost::asio::async_write(socket, boost::asio::buffer(script_.reply), tuple);
    }
    if (!script_.hold) {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    // Held: wait for the client to go away.
    std::uint8_t sink[256];
    for (;;) {
      auto [error, got] = co_await socket.async_read_some(boost::asio::buffer(sink), tuple);
      if (error) break;
    }
    {
      std::lock_guard lock(mutex_);
      ++client_closed_;
    }
    changed_.notify_all();
  }

  Script script_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> requests_;
  int connections_ = 0;
  int client_closed_ = 0;
};

}  // namespace talven::status::testing
