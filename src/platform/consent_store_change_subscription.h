#ifndef CORVANE_SRC_PLATFORM_CONSENT_STORE_CHANGE_SUBSCRIPTION_H_
#define CORVANE_SRC_PLATFORM_CONSENT_STORE_CHANGE_SUBSCRIPTION_H_

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/monitor/capture_session_probe.h"
#include "src/monitor/wake_handle.h"

namespace corvane {

// The registry's change notifications (RegNotifyChangeKeyValue) for a
// consent store's webcam key, each of which calls WakeHandle::Wake().
//
// A notification is armed for one change of one key and must be armed
// again after it fired; and a notification armed without
// REG_NOTIFY_THREAD_AGNOSTIC ends on Windows when the thread that armed it
// exits. So a thread of the subscription's own arms them all, in the plain
// form, and waits for them: it lives exactly as long as the subscription.
// (Wine 8 takes both forms, and keeps either after its thread exits.)
//
// What it watches, from the root down to the deepest key of the path that
// it can open (the webcam key once it exists):
//  - that key: its whole subtree, for keys created or removed and values
//    set anywhere below it, when it is the webcam key; else its own subkeys
//    only, for the next key of the path to appear;
//  - the key's parent, for its own subkeys only: the removal of a watched
//    key need not reach that key's own watch (under Wine it does not), but
//    it reaches its parent's as a subkey removed.
// After each notification the thread walks the path down again from the
// root, arming each key's watch before it opens the next, so that a key
// created or removed during the walk is noticed as well; only the deepest
// two watches are kept. Then it wakes: the pass that follows reads the
// store after the watches were armed again, so no change goes unreported.
//
// Created, renewed and destroyed on the monitor's worker; the notifications
// themselves never touch the worker's state.
class ConsentStoreChangeSubscription : public CaptureChangeSubscription {
 public:
  // The keys from `root` down to `path` ("" for the root itself, then each
  // longer prefix of `path`, ending with `path`). Throws
  // std::invalid_argument when `path` is empty or has an empty name.
  static std::vector<std::wstring> KeysAlong(const std::wstring& path);

  // Watches the store whose webcam key is `path` below `root` (as
  // ConsentStoreCameraProbe takes them), and returns once the thread has
  // armed the first watches. What it arms, the first pass, which comes
  // after, reads, so this wakes nobody. Throws std::invalid_argument for a
  // null root or a bad path, and std::system_error when the system refuses
  // an event or the thread.
  ConsentStoreChangeSubscription(HKEY root,
                                 const std::wstring& path,
                                 std::shared_ptr<WakeHandle> wake);

  ConsentStoreChangeSubscription(const ConsentStoreChangeSubscription&) =
      delete;
  ConsentStoreChangeSubscription& operator=(
      const ConsentStoreChangeSubscription&) = delete;

  // Stops the thread and waits for it, which closes every watch first.
  ~ConsentStoreChangeSubscription() override;

  // Moves the watch down to the webcam key should it exist now while the
  // thread watches a key above it (a walk that found it missing or could
  // not open it), and arms again when no key could be watched at all. Costs
  // one open of the webcam key while it is not watched, nothing once it is.
  // The thread wakes once after it moved down: the pass before may have
  // read the store just before a change that nothing reported.
  void Renew() override;

 private:
  struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };
  using OwnedHandle = std::unique_ptr<void, HandleCloser>;

  // The thread: walks, sets `walked` (which it touches no more), then
  // waits for a stop, a renewal or a notification.
  void Run(HANDLE walked) noexcept;

  const HKEY root_;
  const std::vector<std::wstring> keys_;
  const std::shared_ptr<WakeHandle> wake_;
  // Manual-reset: set once, by the destructor.
  const OwnedHandle stop_;
  // Auto-reset: set by Renew for the thread.
  const OwnedHandle renew_;
  // KeysAlong's index of the deepest key watched, -1 when none is. Written
  // by the thread after each walk, read by Renew.
  std::atomic<int> watched_depth_{-1};
  std::thread thread_;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_CONSENT_STORE_CHANGE_SUBSCRIPTION_H_
