#ifndef CORVANE_TESTS_PLUGIN_DLL_WATCHDOG_H_
#define CORVANE_TESTS_PLUGIN_DLL_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace corvane_test {

// Ends the test program with a failure if the scope that holds it is not
// left within `limit`. For calls that must return promptly and can only be
// made on the platform thread (the plugin's timer lives there), so that a
// call that blocks fails fast instead of hanging the suite.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what);
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Watch(std::chrono::seconds limit);

  const std::string what_;
  std::mutex mutex_;
  std::condition_variable left_changed_;
  bool left_ = false;
  std::thread thread_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_WATCHDOG_H_
