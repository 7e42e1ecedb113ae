#include "plugin_dll/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace corvane_test {

Watchdog::Watchdog(std::chrono::seconds limit, std::string what)
    : what_(std::move(what)), thread_([this, limit] { Watch(limit); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ = true;
  }
  left_changed_.notify_one();
  thread_.join();
}

void Watchdog::Watch(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (left_changed_.wait_for(lock, limit, [this] { return left_; })) {
    return;
  }
  // The guarded call still blocks the main thread, so no assertion there
  // could report it; nothing short of ending the process unblocks it.
  std::fprintf(stderr, "FAILED: %s did not return within %lld s\n",
               what_.c_str(), static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace corvane_test
