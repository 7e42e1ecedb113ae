#include "codec/allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Kept apart from the tests, so that the compiler does not inline these
// replacements into code whose allocations it then second-guesses.
namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_requested{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_requested.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace codec_test {

void StartCountingAllocations() {
  g_requested = 0;
  g_counting = true;
}

size_t StopCountingAllocations() {
  g_counting = false;
  return g_requested;
}

}  // namespace codec_test
