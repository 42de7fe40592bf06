// Feeds arbitrary bytes to the NBT reader. Whatever it accepts must be writable, and what is
// written must read back to the same bytes when written again. No single allocation may exceed
// what the input can back (a length field far beyond the input must be refused first).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "game/nbt.hpp"
#include "largest_allocation.hpp"

namespace {

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  talven::fuzzing::watch_allocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto [root, largest] = talven::fuzzing::with_largest_allocation([&] { return talven::nbt::read_root(input); });
  // A long array's items are 8 bytes in the file and in memory; the rest are no larger in memory
  // than their bytes, bar small per-item overheads, so 64 times the input is a generous bound.
  if (largest > 4096 + 64 * size) stop("allocation larger than the input can back");
  if (!root) return 0;
  auto written = talven::nbt::write_root(*root);
  if (!written) stop("an accepted tree cannot be written");
  auto again = talven::nbt::read_root(*written);
  if (!again) stop("written bytes do not read back");
  // Trees are compared through their bytes: NaN payloads compare unequal as values.
  auto twice = talven::nbt::write_root(*again);
  if (!twice || *twice != *written) stop("a second write differs from the first");
  return 0;
}
