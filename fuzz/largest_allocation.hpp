#pragma once
// The largest single allocation made while a piece of code runs, seen through the sanitizer's
// malloc hooks: the fuzz targets use it to prove that input never buys more memory than a bound.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <utility>

namespace talven::fuzzing {
namespace detail {

inline std::atomic<bool> watching{false};
inline std::atomic<std::size_t> largest{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
inline void on_free(const volatile void*) {}

}  // namespace detail

// Call once, from LLVMFuzzerInitialize.
inline void watch_allocations() {
  __sanitizer_install_malloc_and_free_hooks(detail::on_malloc, detail::on_free);
}

// Runs `f` and returns its result with the largest single allocation made meanwhile.
template <class F>
auto with_largest_allocation(F&& f) {
  detail::largest = 0;
  detail::watching = true;
  auto result = std::forward<F>(f)();
  detail::watching = false;
  return std::pair{std::move(result), detail::largest.load()};
}

}  // namespace talven::fuzzing
