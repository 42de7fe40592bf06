#include "status/status.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <cstring>
#include <memory>
#include <mutex>

#include "build_settings.hpp"
#include "platform/platform.hpp"

namespace talven::status {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A resolution on the blocking pool that the waiting task can walk away from. getaddrinfo
// cannot be interrupted, and the deadline must hold even while it hangs: on cancellation the
// task resumes at once and the late answer is dropped.
struct PendingResolve {
  std::mutex mutex;
  std::move_only_function<void(boost::system::error_code, Result<Endpoints>)> handler;
  asio::any_io_executor resume_on;

  // Hands the outcome to the waiter unless someone already did.
  void complete(boost::system::error_code error, Result<Endpoints> outcome) {
    decltype(handler) taken;
    {
      std::lock_guard lock(mutex);
      taken = std::move(handler);
      handler = nullptr;
    }
    if (!taken) return;
    asio::post(resume_on, [taken = std::move(taken), error, outcome = std::move(outcome)]() mutable {
      taken(error, std::move(outcome));
    });
  }
};

Task<Result<Endpoints>> resolve_abandonable(Resolver resolve, std::string host, std::uint16_t port) {
  auto [error, outcome] = co_await asio::async_initiate<decltype(use_tuple),
                                                        void(boost::system::error_code, Result<Endpoints>)>(
      [&](auto handler) {
        auto pending = std::make_shared<PendingResolve>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        pending->resume_on = asio::get_associated_executor(handler, runtime::executor());
        pending->handler = std::move(handler);
        if (slot.is_connected()) {
          slot.assign([pending](asio::cancellation_type_t) {
            pending->complete(asio::error::operation_aborted, fail("name resolution abandoned"));
          });
        }
        asio::post(runtime::blocking_executor(),
                   [pending, resolve = std::move(resolve), host = std::move(host), port]() {
                     Result<Endpoints> found = fail("name resolution failed");
                     try {
                       found = resolve(host, port);
                     } catch (const std::exception& e) {
                       found = fail(e.what());
                     }
                     pending->complete({}, std::move(found));
                   });
      },
      use_tuple);
  if (error) co_return fail("name resolution abandoned");
  co_return std::move(outcome);
}

Task<Result<Endpoints>> addresses_of(const std::string& host, std::uint16_t port, Resolver resolve) {
  boost::system::error_code not_numeric;
  auto address = asio::ip::make_address(host, not_numeric);
  if (!not_numeric) co_return Endpoints{tcp::endpoint(address, port)};
  co_return co_await resolve_abandonable(std::move(resolve), host, port);
}

}  // namespace

std::string ServerStatus::to_json() const {
  return std::string("{\"online\":") + (online ? "true" : "false") +
         ",\"players\":" + std::to_string(players) + ",\"max\":" + std::to_string(max) + "}";
}

Result<Endpoints> resolve_host(const std::string& host, std::uint16_t port) {
  auto found = platform::resolve_host(host, port);
  if (!found) return fail(host + ": " + found.error());
  Endpoints endpoints;
  for (const auto& address : *found) {
    tcp::endpoint endpoint;
    if (address.size > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), address.bytes.data(), address.size);
    endpoint.resize(address.size);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

Task<Result<std::uint32_t>> read_varint(tcp::socket& connection) {
  VarIntReader reader;
  for (;;) {
    std::uint8_t byte = 0;
    auto [error, n] = co_await asio::async_read(connection, asio::buffer(&byte, 1), use_tuple);
    if (error) co_return fail("reading a VarInt: " + error.message());
    switch (reader.push(byte)) {
      case VarIntReader::Step::done: co_return reader.value();
      case VarIntReader::Step::too_long: co_return fail("VarInt longer than 5 bytes");
      case VarIntReader::Step::more: break;
    }
  }
}

Task<Result<PlayerCounts>> ping_server(std::string host, std::uint16_t port, Resolver resolve) {
  auto addresses = co_await addresses_of(host, port, std::move(resolve));
  if (!addresses) co_return fail(addresses.error());
  if (addresses->empty()) co_return fail(host + " has no address");

  tcp::socket connection(co_await asio::this_coro::executor);
  boost::system::error_code last_error;
  bool connected = false;
  for (const auto& endpoint : *addresses) {
    boost::system::error_code ignored;
    connection.close(ignored);  // a failed attempt leaves the socket open
    auto [error] = co_await connection.async_connect(endpoint, use_tuple);
    if (!error) {
      connected = true;
      break;
    }
    last_error = error;
  }
  if (!connected) co_return fail("connecting to " + host + ": " + last_error.message());

  const Bytes request = build_status_request(host, port);
  for (std::size_t sent = 0; sent < request.size();) {
    auto [error, n] = co_await connection.async_write_some(
        asio::buffer(request.data() + sent, request.size() - sent), use_tuple);
    if (error) co_return fail("sending the status request: " + error.message());
    if (n == 0) co_return fail("sending the status request: the connection took no bytes");
    sent += n;
  }

  auto length = co_await read_varint(connection);
  if (!length) co_return fail("packet length: " + length.error());
  if (auto ok = check_packet_length(*length); !ok) co_return fail(ok.error());

  Bytes body(*length);
  if (!body.empty()) {
    auto [error, n] = co_await asio::async_read(connection, asio::buffer(body), use_tuple);
    if (error) co_return fail("reading the status packet: " + error.message());
  }
  co_return parse_status_body(body);
}

Task<ServerStatus> server_status(std::string host, std::uint16_t port,
                                 std::chrono::steady_clock::duration limit, Resolver resolve) {
  auto counts = co_await runtime::with_deadline(
      limit, ping_server(std::move(host), port, std::move(resolve)), "status ping took too long");
  if (!counts) co_return ServerStatus{};
  co_return ServerStatus{true, counts->online, counts->max};
}

Task<ServerStatus> server_status() {
  co_return co_await server_status(std::string(build::server_host), server_port);
}

}  // namespace talven::status
