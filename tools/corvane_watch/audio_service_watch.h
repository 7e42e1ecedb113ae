#ifndef CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_
#define CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane {
namespace watch {

// Tells whether the audio service can be reached. The plugin keeps that to
// itself (an unreachable service only keeps the monitor's last set), so the
// tool asks the platform probe itself, once at the start and then every
// period, on a thread of its own: a probe may take a moment to give up on
// a server, and the platform thread must keep delivering events meanwhile.
class AudioServiceWatch {
 public:
  enum class Change {
    kLost,          // cannot be reached (also when it never could be)
    kReached,       // reached for the first time, after a look that failed
    kReachedAgain,  // reached after it had been reached and lost
  };

  // Called on the watch's thread whenever the answer changes, the first
  // time when the service is unreachable from the start.
  using ChangeHandler = std::function<void(Change change)>;

  AudioServiceWatch(std::chrono::seconds period, ChangeHandler on_change);
  ~AudioServiceWatch();

  AudioServiceWatch(const AudioServiceWatch&) = delete;
  AudioServiceWatch& operator=(const AudioServiceWatch&) = delete;

  // False when the thread cannot be created.
  bool Start();

  // Returns once the thread has ended; a look in progress is finished.
  void Stop();

 private:
  void Run();

  const std::chrono::seconds period_;
  const ChangeHandler on_change_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_AUDIO_SERVICE_WATCH_H_
