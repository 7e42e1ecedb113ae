#ifndef CORVANE_FUZZ_WINDOWS_ENGINE_H_
#define CORVANE_FUZZ_WINDOWS_ENGINE_H_

#include <standin/engine.h>
#include <standin/run_loop.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane_fuzz {

// The stand-in Windows engine as the Dart side and the runner's message loop
// use it. Every message is posted, so that a reply given later (from the
// platform thread, once the plugin's window has been dispatched) still
// reaches it; every reply and every event is recorded with where it came
// from. The thread that makes this object is the platform thread: the
// plugin registered on it makes its window there, and only that thread
// pumps.
//
// What no engine allows fails the input at once, through the harness's
// `fail`: a reply or an event from another thread, a reply neither inside
// its handler nor while the loop runs, an event outside the loop, anything
// during or after the registrar's destruction (a call the plugin drops
// unanswered then is left unanswered, as Flutter's wrapper leaves it).
class WindowsEngine {
 public:
  using Bytes = std::vector<uint8_t>;
  using FailFunction = void (*)(const std::string& what);

  // One posted message and what it got.
  struct Posted {
    bool handled = false;
    std::vector<Bytes> replies;
    // How many of the replies came inside the handler.
    size_t in_handler = 0;
  };

  explicit WindowsEngine(FailFunction fail)
      : fail_(fail), platform_thread_(std::this_thread::get_id()) {
    StandInEngineSetSentCallback(engine_.handle(), &WindowsEngine::OnSent,
                                 this);
  }

  WindowsEngine(const WindowsEngine&) = delete;
  WindowsEngine& operator=(const WindowsEngine&) = delete;

  FlutterDesktopPluginRegistrarRef registrar() const {
    return engine_.registrar();
  }
  bool HasHandler(const char* channel) const {
    return engine_.HasHandler(channel);
  }
  size_t UnansweredMessageCount() const {
    return engine_.UnansweredMessageCount();
  }
  // Every engine call made once the engine cut the messenger off: sends,
  // responses, callbacks set or removed.
  size_t CallsAfterShutdown() const { return engine_.CallsAfterShutdown(); }
  // What a handler threw into the engine, which Flutter's does not survive.
  size_t EscapedExceptionCount() const {
    return engine_.EscapedExceptionCount();
  }
  // Sent the old way, which keeps no reply given later.
  standin::SendOutcome SendAtOnce(const std::string& channel,
                                  const Bytes& bytes) {
    return engine_.Send(channel, bytes);
  }

  // Delivers `bytes` on `channel`; the ticket finds what it got.
  size_t Post(const char* channel, const Bytes& bytes) {
    posted_.push_back(Slot{this, {}});
    Slot& slot = posted_.back();
    in_handler_ = &slot;
    slot.posted.handled =
        StandInEnginePostMessage(engine_.handle(), channel, bytes.data(),
                                 bytes.size(), &WindowsEngine::OnReply, &slot);
    in_handler_ = nullptr;
    return posted_.size() - 1;
  }

  const Posted& posted(size_t ticket) const {
    return posted_.at(ticket).posted;
  }

  // Runs the loop once, as a tick of it: every message posted to a window
  // of the thread is dispatched and every armed timer fires.
  void PumpOnce() {
    pumping_ = true;
    standin::DispatchPostedMessages();
    standin::FireAllTimers();
    pumping_ = false;
  }

  // Runs the loop, as it runs while Dart waits, until `done` holds or
  // `timeout` has passed; whether `done` holds.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pumping_ = true;
    for (;;) {
      standin::DispatchPostedMessages();
      standin::PumpDueTimers();
      if (done() || std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      // Polled rather than pumped for a whole millisecond (the run loop's
      // unit), which an answer that comes at once would mostly wait out.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    pumping_ = false;
    return done();
  }

  // The events sent since the last call, oldest first.
  std::vector<Bytes> TakeEvents() {
    std::vector<Bytes> taken;
    taken.swap(events_);
    return taken;
  }

  // As the engine does at shutdown.
  void DestroyRegistrar() {
    in_shutdown_ = true;
    engine_.DestroyRegistrar();
    in_shutdown_ = false;
    shut_down_ = true;
  }

 private:
  struct Slot {
    WindowsEngine* engine;
    Posted posted;
  };

  static void OnReply(const uint8_t* data, size_t size, void* user_data) {
    Slot& slot = *static_cast<Slot*>(user_data);
    WindowsEngine& self = *slot.engine;
    const bool in_handler = self.in_handler_ == &slot;
    self.ExpectPlatformThread("a reply");
    if (self.shut_down_) {
      self.fail_("a reply after the registrar's destruction");
    } else if (self.in_shutdown_) {
      self.fail_("a reply during the registrar's destruction");
    } else if (!in_handler && !self.pumping_) {
      self.fail_(
          "a reply given neither in its handler nor while the platform "
          "thread's loop runs");
    }
    slot.posted.replies.emplace_back(data, data + size);
    if (in_handler) {
      ++slot.posted.in_handler;
    }
  }

  static void OnSent(const char* /*channel*/,
                     const uint8_t* data,
                     size_t size,
                     void* user_data) {
    WindowsEngine& self = *static_cast<WindowsEngine*>(user_data);
    self.ExpectPlatformThread("an event");
    if (!self.pumping_) {
      self.fail_("an event sent outside the platform thread's loop");
    }
    self.events_.emplace_back(data, data + size);
  }

  void ExpectPlatformThread(const char* what) const {
    if (std::this_thread::get_id() != platform_thread_) {
      fail_(std::string(what) + " from a thread other than the platform's");
    }
  }

  const FailFunction fail_;
  const std::thread::id platform_thread_;
  standin::Engine engine_;
  // Where each posted message's replies go; never moves.
  std::deque<Slot> posted_;
  const Slot* in_handler_ = nullptr;
  bool pumping_ = false;
  bool in_shutdown_ = false;
  bool shut_down_ = false;
  std::vector<Bytes> events_;
};

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_WINDOWS_ENGINE_H_
