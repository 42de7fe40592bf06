#pragma once
// The game server's status: one list ping under one deadline, answered as a ServerStatus.
// Every failure of the exchange reads as an offline server; nothing here reports an error upward.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "status/wire.hpp"

namespace talven::status {

using runtime::Task;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

inline constexpr std::uint16_t server_port = 25565;
// One limit for the whole exchange: resolution, connection, write, reads.
inline constexpr std::chrono::steady_clock::duration status_deadline = std::chrono::seconds(4);

// The reply of the `server_status` command.
struct ServerStatus {
  bool online = false;
  std::uint64_t players = 0;
  std::uint64_t max = 0;

  // Compact: {"online":true,"players":3,"max":20}
  std::string to_json() const;
  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// Turns a host name into addresses in the resolver's order. Blocks; called on the blocking pool.
using Resolver = std::function<Result<Endpoints>(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo, stream sockets, both address families).
Result<Endpoints> resolve_host(const std::string& host, std::uint16_t port);

// Reads one VarInt from the connection, one byte per read.
Task<Result<std::uint32_t>> read_varint(boost::asio::ip::tcp::socket& connection);

// One complete list ping: connect (each address in turn), send the prepared request in one write,
// read the reply. Yields (players online, player slots). A numeric host skips the resolver.
Task<Result<PlayerCounts>> ping_server(std::string host, std::uint16_t port,
                                       Resolver resolve = resolve_host);

// The ping under one deadline; any failure or the deadline gives the offline reply.
Task<ServerStatus> server_status(std::string host, std::uint16_t port,
                                 std::chrono::steady_clock::duration limit = status_deadline,
                                 Resolver resolve = resolve_host);

// The command's body: the configured game server on port 25565.
Task<ServerStatus> server_status();

}  // namespace talven::status
