// Feeds arbitrary bytes to the NBT reader. Whatever it accepts must be writable, and what is
// written must read back to the same bytes when written again. No single allocation may exceed
// what the input can back (a length field far beyond the input must be refused first).
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "game/nbt.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
void on_free(const volatile void*) {}

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  largest = 0;
  watching = true;
  auto root = talven::nbt::read_root(input);
  watching = false;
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
