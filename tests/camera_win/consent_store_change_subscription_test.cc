#include "src/platform/consent_store_change_subscription.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/platform/consent_store_camera_probe.h"
#include "src/platform/platform_services.h"
#include "support/consent_store_writer.h"

namespace corvane {
namespace {

using corvane_test::ConsentStoreWriter;
using corvane_test::DesktopApp;
using corvane_test::PackagedApp;

// How long a test waits for a wake that should come: a hang fails fast.
constexpr std::chrono::seconds kDeadline{10};
// How long a test watches for a wake that should not come.
constexpr std::chrono::milliseconds kQuiet{200};

const std::wstring kZoom =
    DesktopApp(L"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
const std::wstring kCamera =
    PackagedApp(L"Microsoft.WindowsCamera_8wekyb3d8bbwe");

// Counts the wakes that reach it through its handle.
class WakeCounter {
 public:
  WakeCounter()
      : handle_(std::make_shared<WakeHandle>([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        })) {}

  ~WakeCounter() { handle_->Clear(); }

  const std::shared_ptr<WakeHandle>& handle() const { return handle_; }

  int wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

  // Whether the count reaches `count` within the deadline.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return woken_.wait_for(lock, kDeadline,
                           [this, count] { return wakes_ >= count; });
  }

  // The count once no wake came for the quiet time (or the deadline
  // passed): a change of several keys may wake more than once.
  int Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const int count = wakes_;
      if (!woken_.wait_for(lock, kQuiet,
                           [this, count] { return wakes_ != count; }) ||
          std::chrono::steady_clock::now() > deadline) {
        return wakes_;
      }
    }
  }

  // Whether the count is still `count` after the quiet time.
  bool StaysAt(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, kQuiet, [this, count] { return wakes_ != count; });
    return wakes_ == count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  const std::shared_ptr<WakeHandle> handle_;
};

std::unique_ptr<CaptureChangeSubscription> Subscribe(
    const ConsentStoreWriter& store,
    WakeCounter& counter) {
  return store.Probe().SubscribeToCameraChanges(counter.handle());
}

// Each change, one registry call each, wakes once, after which the next is
// watched for; while nothing changes nothing wakes.
TEST(ConsentStoreChangeSubscriptionTest, EachChangeInTheStoreWakesOnce) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  ASSERT_TRUE(store.CreateApp(kCamera));
  // So that a desktop app's key is one key created.
  ASSERT_TRUE(store.CreateApp(L"NonPackaged"));
  const std::wstring kEmpty = PackagedApp(L"Empty_1234567890abc");
  ASSERT_TRUE(store.CreateApp(kEmpty));
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);
  ASSERT_NE(subscription, nullptr);
  EXPECT_TRUE(counter.StaysAt(0)) << "subscribing wakes nobody";

  const uint64_t start = corvane_test::FileTimeNow();
  const uint64_t stop = 0;
  const struct {
    const char* change;
    std::function<::testing::AssertionResult()> make;
  } changes[] = {
      {"a desktop app's key", [&] { return store.CreateApp(kZoom); }},
      {"its start",
       [&] {
         return store.SetValue(kZoom, L"LastUsedTimeStart", REG_QWORD, &start,
                               sizeof(start));
       }},
      {"its stop",
       [&] {
         return store.SetValue(kZoom, L"LastUsedTimeStop", REG_QWORD, &stop,
                               sizeof(stop));
       }},
      {"its stop again", [&] { return store.StopUsing(kZoom); }},
      {"its stop removed",
       [&] { return store.DeleteValue(kZoom, L"LastUsedTimeStop"); }},
      {"a packaged app's start",
       [&] {
         return store.SetValue(kCamera, L"LastUsedTimeStart", REG_QWORD, &start,
                               sizeof(start));
       }},
      {"a value of the webcam key",
       [&] {
         return store.SetValue(L"", L"Value", REG_QWORD, &start, sizeof(start));
       }},
      {"an app's key with nothing in it removed",
       [&] { return store.RemoveApp(kEmpty); }},
  };
  int wakes = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    ASSERT_TRUE(change.make());
    ++wakes;
    EXPECT_TRUE(counter.WaitFor(wakes));
  }
  EXPECT_TRUE(counter.StaysAt(wakes));
}

// The keys beside the webcam key are not watched, only the webcam key's
// own appearance among them.
TEST(ConsentStoreChangeSubscriptionTest, ChangesBesideTheStoreDoNotWake) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  const std::wstring microphone_app =
      L"ConsentStore\\microphone\\NonPackaged\\C:#Zoom#Zoom.exe";
  ASSERT_TRUE(store.CreateOwnedKey(microphone_app));
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);
  const uint64_t now = corvane_test::FileTimeNow();
  const auto set_value = [&store, now](const std::wstring& path) {
    return RegSetKeyValueW(store.root(),
                           (store.owned_path() + L"\\" + path).c_str(),
                           L"LastUsedTimeStart", REG_QWORD, &now, sizeof(now));
  };

  EXPECT_EQ(set_value(microphone_app), ERROR_SUCCESS);
  EXPECT_EQ(set_value(L"ConsentStore"), ERROR_SUCCESS);
  EXPECT_TRUE(store.CreateOwnedKey(microphone_app + L"\\Below"));

  EXPECT_TRUE(counter.StaysAt(0));
}

// With no webcam key the nearest key above it is watched, so that each key
// of the path that appears wakes, and the watch moves down with them until
// it watches the store's whole subtree.
TEST(ConsentStoreChangeSubscriptionTest, FollowsTheStoreThatAppearsLater) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateOwnedKey(L""));
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);
  ASSERT_NE(subscription, nullptr);

  ASSERT_TRUE(store.CreateOwnedKey(L"ConsentStore"));
  EXPECT_TRUE(counter.WaitFor(1)) << "the consent store";
  ASSERT_TRUE(store.CreateStore());
  EXPECT_TRUE(counter.WaitFor(2)) << "its webcam key";
  ASSERT_TRUE(store.CreateApp(kCamera));
  EXPECT_TRUE(counter.WaitFor(3)) << "an app's key";
  subscription->Renew();
  ASSERT_TRUE(store.StartUsing(kCamera));
  EXPECT_TRUE(counter.WaitFor(4)) << "an app's use";
}

// The same when the keys of the path appear in one call: however many wakes
// that brings, once they are over (and the renewal after the pass) the
// store's subtree is watched.
TEST(ConsentStoreChangeSubscriptionTest, FollowsAStoreCreatedAtOnce) {
  ConsentStoreWriter store;
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);

  ASSERT_TRUE(store.CreateStore());
  ASSERT_TRUE(counter.WaitFor(1));
  subscription->Renew();
  const int wakes = counter.Settle();
  ASSERT_TRUE(store.CreateApp(kZoom));
  EXPECT_TRUE(counter.WaitFor(wakes + 1));
}

// A webcam key it may not open is watched from above; once it may, the
// renewal after a pass moves the watch down, and wakes once, since the
// changes until then were not watched.
TEST(ConsentStoreChangeSubscriptionTest, FollowsTheStoreItMayReadAgain) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  ASSERT_TRUE(store.DenyAccess(L""));
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);
  subscription->Renew();
  ASSERT_TRUE(counter.StaysAt(0)) << "still refused";

  ASSERT_TRUE(store.AllowAccess(L""));
  ASSERT_TRUE(counter.StaysAt(0)) << "nothing reports the access allowed";
  subscription->Renew();
  EXPECT_TRUE(counter.WaitFor(1)) << "moved down";
  subscription->Renew();
  ASSERT_TRUE(counter.StaysAt(1)) << "moves no more";
  ASSERT_TRUE(store.StartUsing(kZoom));
  EXPECT_TRUE(counter.WaitFor(2)) << "watched";
}

// A webcam key that goes wakes (its parent's watch reports it), and the
// watch follows it up, then down again when it comes back.
TEST(ConsentStoreChangeSubscriptionTest, FollowsTheStoreThatGoesAndComesBack) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  WakeCounter counter;
  const auto subscription = Subscribe(store, counter);

  ASSERT_TRUE(store.RemoveStore());
  EXPECT_TRUE(counter.WaitFor(1)) << "removed";
  ASSERT_TRUE(store.CreateStore());
  EXPECT_TRUE(counter.WaitFor(2)) << "created again";
  ASSERT_TRUE(store.StartUsing(kCamera));
  EXPECT_TRUE(counter.WaitFor(3)) << "used";
}

// The monitor clears the handle when it stops; a change after that reaches
// nothing, and the subscription still ends cleanly.
TEST(ConsentStoreChangeSubscriptionTest, AClearedHandleIsNotCalled) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  WakeCounter counter;
  auto subscription = Subscribe(store, counter);

  counter.handle()->Clear();
  ASSERT_TRUE(store.StartUsing(kZoom));

  EXPECT_TRUE(counter.StaysAt(0));
  subscription.reset();
}

// Subscriptions made and ended while the store changes all the time: each
// destructor stops its thread, whatever it was doing, and returns.
TEST(ConsentStoreChangeSubscriptionTest, EndsWhileTheStoreChanges) {
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      store.StartUsing(kZoom);
      store.RemoveApp(kZoom);
    }
  });
  for (int round = 0; round < 20; ++round) {
    WakeCounter counter;
    auto subscription = Subscribe(store, counter);
    subscription->Renew();
    subscription.reset();
  }
  done = true;
  writer.join();
}

// The platform probe's subscription watches the user's own store, from
// before it exists.
TEST(ConsentStoreChangeSubscriptionTest, WatchesTheUsersOwnStore) {
  if (!corvane_test::RunningUnderWine()) {
    GTEST_SKIP() << "writes the user's own consent store";
  }
  ConsentStoreWriter store = ConsentStoreWriter::SystemStore();
  WakeCounter counter;
  const auto subscription =
      CreatePlatformCameraProbe()->SubscribeToCameraChanges(counter.handle());
  ASSERT_NE(subscription, nullptr);

  ASSERT_TRUE(store.CreateStore());
  ASSERT_TRUE(counter.WaitFor(1));
  subscription->Renew();
  const int wakes = counter.Settle();
  ASSERT_TRUE(store.CreateApp(kZoom));
  EXPECT_TRUE(counter.WaitFor(wakes + 1));
}

// What Wine 8 does with the registry's notifications, which the
// subscription is built around: REG_NOTIFY_THREAD_AGNOSTIC is taken, and a
// notification armed without it outlives its thread too (on Windows it
// would end with the thread, hence the subscription's own thread); closing
// a watched key sets its event; a watched key's own removal does not reach
// its watch, only its parent's, and its handle cannot be armed again.
TEST(ConsentStoreChangeSubscriptionTest, WinesAnswersToTheNotifications) {
  if (!corvane_test::RunningUnderWine()) {
    GTEST_SKIP() << "describes Wine's registry";
  }
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  const std::wstring webcam = store.store_path();
  const std::wstring parent = webcam.substr(0, webcam.rfind(L'\\'));
  const DWORD filter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
  const auto open = [&store](const std::wstring& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(store.root(), path.c_str(), 0, KEY_NOTIFY, &key),
              ERROR_SUCCESS);
    return key;
  };
  // Soon, or (`expected` false) not within the quiet time.
  const auto fired = [](HANDLE event, bool expected = true) {
    const auto wait = expected ? kDeadline : kQuiet;
    return WaitForSingleObject(
               event,
               static_cast<DWORD>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(wait)
                       .count())) == WAIT_OBJECT_0;
  };
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HKEY key = open(webcam);

  EXPECT_EQ(RegNotifyChangeKeyValue(
                key, TRUE, filter | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE),
            ERROR_SUCCESS);
  ASSERT_TRUE(store.CreateApp(kZoom));
  EXPECT_TRUE(fired(event)) << "thread agnostic";

  std::thread([&] {
    EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, filter, event, TRUE),
              ERROR_SUCCESS);
  }).join();
  EXPECT_FALSE(fired(event, false)) << "the arming thread's exit";
  ASSERT_TRUE(store.StartUsing(kZoom));
  EXPECT_TRUE(fired(event)) << "armed by a thread that exited";

  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, filter, event, TRUE),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(fired(event)) << "closing the key";

  key = open(webcam);
  HKEY parent_key = open(parent);
  HANDLE parent_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, filter, event, TRUE),
            ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(parent_key, FALSE, REG_NOTIFY_CHANGE_NAME,
                                    parent_event, TRUE),
            ERROR_SUCCESS);
  ASSERT_TRUE(store.RemoveApp(kZoom));
  EXPECT_TRUE(fired(event)) << "a subkey removed";
  EXPECT_FALSE(WaitForSingleObject(parent_event, 0) == WAIT_OBJECT_0)
      << "a grandchild removed, below a watch of subkeys only";
  ASSERT_TRUE(store.RemoveApp(L"NonPackaged"));
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, filter, event, TRUE),
            ERROR_SUCCESS);
  ASSERT_TRUE(store.RemoveStore());
  EXPECT_TRUE(fired(parent_event)) << "the parent's watch";
  EXPECT_FALSE(fired(event, false)) << "the removed key's own watch";
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, filter, event, TRUE),
            ERROR_KEY_DELETED);

  RegCloseKey(parent_key);
  RegCloseKey(key);
  CloseHandle(parent_event);
  CloseHandle(event);
}

// Wine takes key names of up to 256 units, one more than Windows
// documents; a DACL that lets nobody in is enforced, but its owner may set
// it back.
TEST(ConsentStoreChangeSubscriptionTest, WinesLimitsOnKeys) {
  if (!corvane_test::RunningUnderWine()) {
    GTEST_SKIP() << "describes Wine's registry";
  }
  ConsentStoreWriter store;
  ASSERT_TRUE(store.CreateStore());
  const auto create = [&store](size_t length) {
    HKEY key = nullptr;
    const LONG created = RegCreateKeyExW(
        store.root(),
        (store.store_path() + L"\\" + std::wstring(length, L'n')).c_str(), 0,
        nullptr, 0, KEY_READ, nullptr, &key, nullptr);
    if (created == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    return created;
  };
  EXPECT_EQ(create(256), ERROR_SUCCESS);
  EXPECT_EQ(create(257), ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(store.DenyAccess(L""));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(store.root(), store.store_path().c_str(), 0, KEY_READ,
                          &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(store.root(), store.store_path().c_str(), 0,
                          KEY_NOTIFY, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_TRUE(store.AllowAccess(L""));
}

}  // namespace
}  // namespace corvane
