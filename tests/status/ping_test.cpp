// The list ping against loopback servers that play each way a server can answer, or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "status/status.hpp"
#include "test_server.hpp"

namespace talven::status {
namespace {

using testing::Script;
using testing::TestServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const ServerStatus offline{};

// A status packet: length, packet id, JSON length, JSON text, then `rest` inside the body.
Bytes reply_of(std::string_view json, std::uint32_t packet_id = 0, std::string_view rest = {}) {
  Bytes body;
  write_varint(body, packet_id);
  write_varint(body, static_cast<std::uint32_t>(json.size()));
  body.insert(body.end(), json.begin(), json.end());
  body.insert(body.end(), rest.begin(), rest.end());
  Bytes packet;
  write_varint(packet, static_cast<std::uint32_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// A packet whose body is exactly `length` bytes: a good reply at the front, padding after it.
Bytes padded_reply(std::uint32_t length) {
  Bytes body;
  write_varint(body, 0);
  std::string_view json = R"({"players":{"online":11,"max":64}})";
  write_varint(body, static_cast<std::uint32_t>(json.size()));
  body.insert(body.end(), json.begin(), json.end());
  body.resize(length, 0x20);
  Bytes packet;
  write_varint(packet, length);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

Bytes truncated(Bytes a) {
  a.pop_back();
  return a;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Asked with room for a loaded machine, where even a loopback answer can take longer than the
// four seconds a player waits; the tests of that deadline pass it.
constexpr Clock::duration roomy = std::chrono::seconds(60);

ServerStatus status_of(std::string host, std::uint16_t port, Clock::duration limit = roomy,
                       Resolver resolve = resolve_host) {
  return runtime::block_on(server_status(std::move(host), port, limit, std::move(resolve)));
}

// A resolver that always answers with the given addresses.
Resolver fixed(Endpoints endpoints) {
  return [endpoints](const std::string&, std::uint16_t) -> Result<Endpoints> { return endpoints; };
}

boost::asio::ip::tcp::endpoint loopback(const char* address, std::uint16_t port) {
  return {boost::asio::ip::make_address(address), port};
}

TEST(ServerStatusJson, CompactInFieldOrder) {
  EXPECT_EQ((ServerStatus{true, 3, 20}.to_json()), R"({"online":true,"players":3,"max":20})");
  EXPECT_EQ(offline.to_json(), R"({"online":false,"players":0,"max":0})");
  EXPECT_EQ((ServerStatus{true, UINT64_MAX, 0}.to_json()),
            R"({"online":true,"players":18446744073709551615,"max":0})");
}

TEST(Ping, SendsHandshakeAndStatusRequest) {
  TestServer server({reply_of(R"({"players":{"online":3,"max":20}})")});
  EXPECT_EQ(status_of("127.0.0.1", server.port()), (ServerStatus{true, 3, 20}));

  auto port = server.port();
  Bytes expected = {0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09,
                    '1', '2', '7', '.', '0', '.', '0', '.', '1',
                    static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF),
                    0x01, 0x01, 0x00};
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], expected);
}

// Each server answer, sent whole and followed by the server closing its side.
TEST(Ping, ReplyRules) {
  const std::string ok = R"({"players":{"online":3,"max":20}})";
  const ServerStatus up{true, 3, 20};
  struct Case {
    const char* name;
    Bytes reply;
    ServerStatus expected;
  };
  const Case cases[] = {
      {"plain reply", reply_of(ok), up},
      {"a real server's reply",
       reply_of(R"({"version":{"name":"1.21.1","protocol":767},"enforcesSecureChat":true,)"
                R"("description":{"text":"Talven"},"players":{"max":20,"online":3,)"
                R"("sample":[{"name":"x","id":"4566e69f-c907-48ee-8d71-d7ba5aa00d20"}]}})"),
       up},
      {"zero players and zero slots", reply_of(R"({"players":{"online":0,"max":0}})"),
       ServerStatus{true, 0, 0}},
      {"packet id not zero", reply_of(ok, 0x05), up},
      {"five-byte packet id", reply_of(ok, 0xFFFFFFFF), up},
      {"online 3.0", reply_of(R"({"players":{"online":3.0,"max":20}})"), offline},
      {"online -1", reply_of(R"({"players":{"online":-1,"max":20}})"), offline},
      {"online 1e1", reply_of(R"({"players":{"online":1e1,"max":20}})"), offline},
      {"online \"3\"", reply_of(R"({"players":{"online":"3","max":20}})"), offline},
      {"max beyond 64 bits", reply_of(R"({"players":{"online":3,"max":18446744073709551616}})"), offline},
      {"missing max", reply_of(R"({"players":{"online":3}})"), offline},
      {"players not an object", reply_of(R"({"players":3})"), offline},
      {"invalid JSON", reply_of(R"({"players":{"online":3,"max":20})"), offline},
      {"blanks and line feeds after the JSON", reply_of(ok + " \r\n\t\n "), up},
      {"another character after the JSON", reply_of(ok + "\n;"), offline},
      {"bytes after the JSON text in the body", reply_of(ok, 0, "\x01\x02 trailing"), up},
      {"JSON length beyond the body", Bytes{0x03, 0x00, 0x05, '{'}, offline},
      {"packet length 0", Bytes{0x00}, offline},
      {"packet length VarInt with bit 7 set in all five bytes",
       concat({0x80, 0x80, 0x80, 0x80, 0x80}, reply_of(ok)), offline},
      {"stream ends before the packet length", Bytes{}, offline},
      {"stream ends inside the packet length", Bytes{0x80}, offline},
      {"stream ends inside the body", truncated(reply_of(ok)), offline},
      {"a further packet after the reply", concat(reply_of(ok), reply_of(R"({"x":1})")), up},
      {"packet length exactly 1,048,576", padded_reply(1'048'576), ServerStatus{true, 11, 64}},
      {"packet length 1,048,577 with a good body", padded_reply(1'048'577), offline},
  };
  for (const auto& c : cases) {
    TestServer server({c.reply});
    EXPECT_EQ(status_of("127.0.0.1", server.port()), c.expected) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

// Above the bound nothing more is read: the server sends only the length and waits, so a client
// that went on reading would hang until the deadline instead of failing at once.
TEST(Ping, LengthAboveBoundReadsNoFurther) {
  Bytes length;
  write_varint(length, 1'048'577);
  TestServer server({length, /*hold=*/true});
  auto result = runtime::block_on(
      runtime::with_deadline(60s, ping_server("127.0.0.1", server.port()), "deadline"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error(), "deadline");
  EXPECT_NE(result.error().find("1048577"), std::string::npos) << result.error();
  EXPECT_TRUE(server.wait_client_closed(1, 60s));
}

// The one real four-second check: a server that accepts and never answers.
TEST(Deadline, SilentServerIsOfflineAfterFourSeconds) {
  TestServer server({{}, /*hold=*/true});
  auto start = Clock::now();
  auto status = status_of("127.0.0.1", server.port(), status_deadline);
  auto took = Clock::now() - start;
  EXPECT_EQ(status, offline);
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 40s);  // the deadline, not a hang, ended it
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.wait_client_closed(1, 60s)) << "the abandoned connection stayed open";
}

TEST(Deadline, CoversAReplyThatStopsHalfway) {
  Bytes partial;
  write_varint(partial, 100);
  partial.insert(partial.end(), 10, 0x00);
  TestServer server({partial, /*hold=*/true});
  EXPECT_EQ(status_of("127.0.0.1", server.port(), 300ms), offline);
  EXPECT_TRUE(server.wait_client_closed(1, 60s));
}

// getaddrinfo cannot be interrupted; the deadline must hold while it hangs all the same.
TEST(Deadline, CoversAHangingNameResolution) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool returned = false;
  };
  auto gate = std::make_shared<Gate>();
  Resolver hanging = [gate](const std::string&, std::uint16_t) -> Result<Endpoints> {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->returned = true;
    gate->cv.notify_all();
    return Endpoints{};
  };
  EXPECT_EQ(status_of("hangs.test", 25565, 200ms, hanging), offline);
  std::unique_lock lock(gate->mutex);
  EXPECT_FALSE(gate->returned) << "the reply waited for the resolver";
  gate->open = true;
  gate->cv.notify_all();
  // Let the abandoned lookup finish before the test ends; its answer goes nowhere.
  EXPECT_TRUE(gate->cv.wait_for(lock, 60s, [&] { return gate->returned; }));
}

TEST(Connect, FirstAddressRefusesSecondAccepts) {
  TestServer server({reply_of(R"({"players":{"online":4,"max":10}})")});
  // Nothing listens on 127.0.0.2 at this port: that attempt is refused.
  auto two = fixed({loopback("127.0.0.2", server.port()), loopback("127.0.0.1", server.port())});
  EXPECT_EQ(status_of("two.test", server.port(), roomy, two), (ServerStatus{true, 4, 10}));
  EXPECT_EQ(server.connections(), 1);
  ASSERT_EQ(server.requests().size(), 1u);
  // The handshake carries the name as given, not the address that answered.
  EXPECT_EQ(server.requests()[0], build_status_request("two.test", server.port()));
}

TEST(Connect, Failures) {
  TestServer server({reply_of(R"({"players":{"online":4,"max":10}})")});
  auto port = server.port();
  struct Case {
    const char* name;
    Resolver resolve;
    const char* error_part;
  };
  const Case cases[] = {
      {"every address refuses", fixed({loopback("127.0.0.2", port), loopback("127.0.0.3", port)}),
       "refused"},
      {"the name has no address", fixed({}), "no address"},
      {"the name cannot be resolved",
       [](const std::string&, std::uint16_t) -> Result<Endpoints> { return fail("unknown name"); },
       "unknown name"},
      {"the resolver throws",
       [](const std::string&, std::uint16_t) -> Result<Endpoints> { throw std::runtime_error("boom"); },
       "boom"},
  };
  for (const auto& c : cases) {
    auto result = runtime::block_on(ping_server("name.test", port, c.resolve));
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    EXPECT_EQ(status_of("name.test", port, status_deadline, c.resolve), offline) << c.name;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Connect, NumericAddressSkipsTheResolver) {
  TestServer server({reply_of(R"({"players":{"online":1,"max":2}})")});
  std::atomic<int> calls = 0;
  Resolver counting = [&calls](const std::string&, std::uint16_t) -> Result<Endpoints> {
    ++calls;
    return fail("not used");
  };
  EXPECT_EQ(status_of("127.0.0.1", server.port(), roomy, counting), (ServerStatus{true, 1, 2}));
  EXPECT_EQ(calls.load(), 0);
}

TEST(Connect, SystemResolverFindsLocalhost) {
  auto found = resolve_host("localhost", 4242);
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->empty());
  for (const auto& endpoint : *found) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint;
    EXPECT_EQ(endpoint.port(), 4242);
  }

  TestServer server({reply_of(R"({"players":{"online":6,"max":7}})")});
  EXPECT_EQ(status_of("localhost", server.port()), (ServerStatus{true, 6, 7}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], build_status_request("localhost", server.port()));
}

// Calls in flight at once each use their own connection.
TEST(Ping, ConcurrentCalls) {
  TestServer server({reply_of(R"({"players":{"online":2,"max":5}})")});
  constexpr int calls = 16;
  std::vector<ServerStatus> results(calls);
  std::vector<std::thread> callers;
  for (int i = 0; i < calls; ++i) {
    callers.emplace_back([&, i] { results[i] = status_of("127.0.0.1", server.port()); });
  }
  for (auto& t : callers) t.join();
  for (const auto& s : results) EXPECT_EQ(s, (ServerStatus{true, 2, 5}));
  EXPECT_EQ(server.connections(), calls);
}

TEST(ReadVarint, OneByteAtATimeFromTheConnection) {
  // Two VarInts back to back, then a broken one; the reads must not swallow the next value.
  Bytes stream;
  write_varint(stream, 300);
  write_varint(stream, 0xFFFFFFFF);
  stream.insert(stream.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x01});

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket writer(io);
  writer.connect(acceptor.local_endpoint());
  auto reader = acceptor.accept();
  boost::asio::write(writer, boost::asio::buffer(stream));
  writer.shutdown(boost::asio::ip::tcp::socket::shutdown_send);

  std::vector<Result<std::uint32_t>> got;
  boost::asio::co_spawn(
      io,
      [](boost::asio::ip::tcp::socket& s, std::vector<Result<std::uint32_t>>& out) -> Task<void> {
        for (int i = 0; i < 5; ++i) out.push_back(co_await read_varint(s));
      }(reader, got),
      boost::asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], 300u);
  EXPECT_EQ(got[1], 0xFFFFFFFFu);
  EXPECT_FALSE(got[2]);  // five bytes, bit 7 still set: fails after the fifth read
  EXPECT_EQ(got[3], 1u);  // so the sixth byte is still there to read
  EXPECT_FALSE(got[4]);  // end of stream is a failure
}

}  // namespace
}  // namespace talven::status
