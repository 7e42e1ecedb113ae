#include "src/platform/consent_store_change_subscription.h"

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace corvane {

namespace {

// One armed notification: a key handle of its own and the event it sets.
// Closing the key ends the notification (and under Wine sets the event),
// so the event is closed with it and never waited for again.
class Watch {
 public:
  Watch() = default;
  Watch(Watch&& other) noexcept
      : key_(std::exchange(other.key_, nullptr)),
        event_(std::exchange(other.event_, nullptr)) {}
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      Close();
      key_ = std::exchange(other.key_, nullptr);
      event_ = std::exchange(other.event_, nullptr);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { Close(); }

  // Opens `subkey` of `root` ("" for the root itself) and arms a
  // notification for its whole subtree's names and values, or for its own
  // subkeys' names only. The plain form: the thread that arms it outlives
  // it. False when the key cannot be opened (missing, removed, refused) or
  // the notification cannot be armed.
  bool Arm(HKEY root, const std::wstring& subkey, bool whole_subtree) noexcept {
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_NOTIFY, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD filter =
        whole_subtree ? REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET
                      : REG_NOTIFY_CHANGE_NAME;
    if (event == nullptr ||
        RegNotifyChangeKeyValue(key, whole_subtree ? TRUE : FALSE, filter,
                                event, TRUE) != ERROR_SUCCESS) {
      RegCloseKey(key);
      if (event != nullptr) {
        CloseHandle(event);
      }
      return false;
    }
    key_ = key;
    event_ = event;
    return true;
  }

  bool armed() const { return event_ != nullptr; }
  HANDLE event() const { return event_; }

  // Whether the notification fired since it was armed.
  bool Fired() const {
    return armed() && WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
  }

 private:
  void Close() noexcept {
    if (key_ != nullptr) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
    if (event_ != nullptr) {
      CloseHandle(event_);
      event_ = nullptr;
    }
  }

  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
};

// The deepest key watched and its parent's watch.
struct Watches {
  Watch parent;
  Watch deepest;
  // The deepest key's index in the keys along the path; -1 for none.
  int depth = -1;
};

// Walks down `keys` from the root, arming each key's watch before it opens
// the next: a key that appears after its open failed, or goes after it was
// opened, fires a watch that is armed by then. Only the deepest two are
// kept; a key removed below the parent is reported to the parent's watch,
// and a parent goes only after its subkeys.
Watches Walk(HKEY root, const std::vector<std::wstring>& keys) {
  Watches watches;
  for (size_t depth = 0; depth < keys.size(); ++depth) {
    Watch next;
    if (!next.Arm(root, keys[depth], depth + 1 == keys.size())) {
      break;
    }
    watches.parent = std::move(watches.deepest);
    watches.deepest = std::move(next);
    watches.depth = static_cast<int>(depth);
  }
  return watches;
}

// Nothing may leave the thread, not even what a lock could in theory
// throw.
void WakeThrough(const std::shared_ptr<WakeHandle>& wake) noexcept {
  if (!wake) {
    return;
  }
  try {
    wake->Wake();
  } catch (...) {
  }
}

HANDLE NewEvent(bool manual_reset) {
  HANDLE event =
      CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
  if (event == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()),
                            std::system_category(), "CreateEventW");
  }
  return event;
}

HKEY CheckedRoot(HKEY root) {
  if (root == nullptr) {
    throw std::invalid_argument("the consent store needs a root key");
  }
  return root;
}

}  // namespace

std::vector<std::wstring> ConsentStoreChangeSubscription::KeysAlong(
    const std::wstring& path) {
  std::vector<std::wstring> keys{std::wstring()};
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find(L'\\', begin);
    if (end == begin || begin == path.size()) {
      throw std::invalid_argument(
          "a registry path is names separated by single backslashes");
    }
    if (end == std::wstring::npos) {
      keys.push_back(path);
      return keys;
    }
    keys.push_back(path.substr(0, end));
    begin = end + 1;
  }
}

ConsentStoreChangeSubscription::ConsentStoreChangeSubscription(
    HKEY root,
    const std::wstring& path,
    std::shared_ptr<WakeHandle> wake)
    : root_(CheckedRoot(root)),
      keys_(KeysAlong(path)),
      wake_(std::move(wake)),
      stop_(NewEvent(true)),
      renew_(NewEvent(false)) {
  const OwnedHandle walked(NewEvent(true));
  thread_ = std::thread([this, event = walked.get()] { Run(event); });
  WaitForSingleObject(walked.get(), INFINITE);
}

ConsentStoreChangeSubscription::~ConsentStoreChangeSubscription() {
  SetEvent(stop_.get());
  thread_.join();
}

void ConsentStoreChangeSubscription::Renew() {
  const int depth = watched_depth_.load();
  if (depth == static_cast<int>(keys_.size()) - 1) {
    return;
  }
  if (depth >= 0) {
    HKEY store = nullptr;
    if (RegOpenKeyExW(root_, keys_.back().c_str(), 0, KEY_NOTIFY, &store) !=
        ERROR_SUCCESS) {
      return;
    }
    RegCloseKey(store);
  }
  SetEvent(renew_.get());
}

void ConsentStoreChangeSubscription::Run(HANDLE walked) noexcept {
  Watches watches = Walk(root_, keys_);
  watched_depth_.store(watches.depth);
  SetEvent(walked);
  for (;;) {
    std::array<HANDLE, 4> handles{stop_.get(), renew_.get()};
    DWORD count = 2;
    for (const Watch* watch : {&watches.parent, &watches.deepest}) {
      if (watch->armed()) {
        handles[count++] = watch->event();
      }
    }
    const DWORD woken =
        WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
    // A stop, or a wait that failed, which would fail again.
    if (woken < WAIT_OBJECT_0 + 1 || woken >= WAIT_OBJECT_0 + count) {
      break;
    }
    Watches fresh = Walk(root_, keys_);
    // Besides a notification: one that fired while a renewal walked, not
    // reported yet; or a key watched now that was not, whose changes until
    // now nothing reported.
    const bool wake = woken != WAIT_OBJECT_0 + 1 || watches.parent.Fired() ||
                      watches.deepest.Fired() || fresh.depth > watches.depth;
    watches = std::move(fresh);
    watched_depth_.store(watches.depth);
    if (wake) {
      WakeThrough(wake_);
    }
  }
}

}  // namespace corvane
