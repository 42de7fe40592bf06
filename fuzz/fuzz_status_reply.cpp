// Feeds arbitrary server replies to the status reader. Besides crashes and sanitizer reports it
// checks two things: no single allocation during the read is larger than the packet bound, and
// the verdict on the JSON text agrees with nlohmann's reading of the same text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>

#include "largest_allocation.hpp"
#include "status/wire.hpp"

namespace {

// What a plain JSON library makes of the same body, for comparison.
bool library_verdict(std::span<const std::uint8_t> body) {
  std::size_t pos = 0;
  if (!talven::status::decode_varint(body, pos)) return false;
  auto length = talven::status::decode_varint(body, pos);
  if (!length || *length > body.size() - pos) return false;
  auto text = body.subspan(pos, *length);
  // nlohmann skips a leading byte-order mark and takes a NUL byte for the end of the text;
  // neither is valid JSON, and our reader refuses both.
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) return false;
  if (std::find(text.begin(), text.end(), 0) != text.end()) return false;
  auto tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return false;
  auto players = tree.find("players");
  if (players == tree.end() || !players->is_object()) return false;
  auto online = players->find("online");
  auto max = players->find("max");
  return online != players->end() && online->is_number_unsigned() && max != players->end() &&
         max->is_number_unsigned();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talven::fuzzing::watch_allocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> stream(data, size);

  auto [reply, largest] =
      talven::fuzzing::with_largest_allocation([&] { return talven::status::parse_status_reply(stream); });
  if (largest > talven::status::max_packet_length) {
    std::fprintf(stderr, "allocation of %zu bytes above the packet bound\n", largest);
    std::abort();
  }

  // The body as the reader would see it, when the length and the stream allow one.
  std::size_t pos = 0;
  talven::status::VarIntReader length;
  auto step = talven::status::VarIntReader::Step::more;
  while (step == talven::status::VarIntReader::Step::more && pos < size) step = length.push(data[pos++]);
  bool have_body = step == talven::status::VarIntReader::Step::done &&
                   length.value() <= talven::status::max_packet_length &&
                   size - pos >= length.value();
  bool expected = have_body && library_verdict(stream.subspan(pos, length.value()));
  if (reply.has_value() != expected) {
    std::fprintf(stderr, "reader says %s, library says %s\n", reply ? "online" : reply.error().c_str(),
                 expected ? "online" : "offline");
    std::abort();
  }
  if (reply) {
    auto body = stream.subspan(pos, length.value());
    std::size_t p = 0;
    talven::status::decode_varint(body, p);
    auto n = talven::status::decode_varint(body, p);
    auto text = body.subspan(p, *n);
    auto tree = nlohmann::json::parse(text.begin(), text.end());
    if (tree["players"]["online"].get<std::uint64_t>() != reply->online ||
        tree["players"]["max"].get<std::uint64_t>() != reply->max) {
      std::fprintf(stderr, "counts differ from the library's\n");
      std::abort();
    }
  }
  return 0;
}
