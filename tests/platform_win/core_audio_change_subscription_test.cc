#include "src/platform/core_audio_change_subscription_win.h"

#include <audioclient.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <ios>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/core_audio_session_probe.h"
#include "tests/platform_win/fake_audio_system.h"
#include "tests/support/scripted_probe.h"

namespace corvane {
namespace {

using ::corvane::testing::AudioScript;
using ::corvane::testing::CallbackKind;
using ::corvane::testing::DeviceOf;
using ::corvane::testing::Devices;
using ::corvane::testing::DeviceScript;
using ::corvane::testing::FakeAudioSystem;
using ::corvane::testing::Outcome;
using ::corvane::testing::Registration;
using ::corvane::testing::RenderDeviceOf;
using ::corvane::testing::SessionScript;
using ::corvane_test::kTestDeadline;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::IsEmpty;

// Counts the wakes of the handle it hands out; clears the handle when it
// goes, so that no late callback reaches a counter that is gone.
class WakeCounter {
 public:
  WakeCounter()
      : handle_(std::make_shared<WakeHandle>([this] {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++wakes_;
          }
          woken_.notify_all();
        })) {}
  ~WakeCounter() { handle_->Clear(); }

  const std::shared_ptr<WakeHandle>& handle() const { return handle_; }

  size_t wakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

  // True once there have been at least `count` wakes; false if that takes
  // longer than the deadline.
  bool WaitForWakes(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return woken_.wait_for(lock, kTestDeadline,
                           [&] { return wakes_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  size_t wakes_ = 0;
  std::shared_ptr<WakeHandle> handle_;
};

SessionScript Session(DWORD process_id, AudioSessionState state) {
  SessionScript session;
  session.process_id = process_id;
  session.state = state;
  return session;
}

// The default device with sessions 100 and 101, and a second device with
// session 200.
AudioScript TwoDevices() {
  return Devices({DeviceOf({100, 101}), DeviceOf({200})});
}

// The default device alone, with sessions 100 and 101.
AudioScript OneDevice() {
  return Devices({DeviceOf({100, 101})});
}

// TwoDevices and, as devices 2 and 3, two outputs with the sessions 500 and
// 600.
AudioScript TwoDevicesAndTwoOutputs() {
  return Devices({DeviceOf({100, 101}), DeviceOf({200}), RenderDeviceOf({500}),
                  RenderDeviceOf({600})});
}

// What a subscription watches: the default microphone, every microphone,
// or every output.
enum class Watched {
  kDefault,
  kAll,
  kOutputs,
};

// The probe is only the way in: the subscription outlives it.
std::unique_ptr<CaptureChangeSubscription> Subscribe(FakeAudioSystem& system,
                                                     Watched devices,
                                                     WakeCounter& counter) {
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());
  switch (devices) {
    case Watched::kDefault:
      return probe.SubscribeToChanges(CaptureDevices::kDefault,
                                      counter.handle());
    case Watched::kAll:
      return probe.SubscribeToChanges(CaptureDevices::kAll, counter.handle());
    case Watched::kOutputs:
      return probe.SubscribeToPlaybackChanges(counter.handle());
  }
  return nullptr;
}

bool Live(const Registration& registration) {
  return SUCCEEDED(registration.result) && registration.unregistrations == 0;
}

// The objects that hold a registration now, in the order they were made.
std::vector<std::string> LiveTargets(const FakeAudioSystem& system) {
  std::vector<std::string> targets;
  for (const Registration& registration : system.registrations()) {
    if (Live(registration)) {
      targets.push_back(registration.target);
    }
  }
  return targets;
}

// The objects whose registration was undone, in the order they were made.
std::vector<std::string> UndoneTargets(const FakeAudioSystem& system) {
  std::vector<std::string> targets;
  for (const Registration& registration : system.registrations()) {
    if (registration.unregistrations > 0) {
      targets.push_back(registration.target);
    }
  }
  return targets;
}

// After the subscription is gone: every registration that succeeded undone
// once, on this thread, with the pointer it was made with (the fakes count
// an unregistration with another pointer as a misuse); no callback called
// into the fakes; every object of the system given back.
void ExpectAllUndone(const FakeAudioSystem& system) {
  for (const Registration& registration : system.registrations()) {
    EXPECT_EQ(registration.thread, GetCurrentThreadId()) << registration.target;
    if (SUCCEEDED(registration.result)) {
      EXPECT_EQ(registration.unregistrations, 1) << registration.target;
      EXPECT_EQ(registration.unregistering_thread, GetCurrentThreadId())
          << registration.target;
    } else {
      EXPECT_EQ(registration.unregistrations, 0) << registration.target;
    }
  }
  EXPECT_THAT(system.misuses(), IsEmpty());
  EXPECT_THAT(system.calls_from_callbacks(), IsEmpty());
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

TEST(CoreAudioChangeSubscriptionTest, NoSubscriptionWithoutAnEnumerator) {
  AudioScript script;
  script.create = Outcome::kFail;
  FakeAudioSystem system(script);
  WakeCounter counter;

  EXPECT_EQ(Subscribe(system, Watched::kDefault, counter), nullptr);
  EXPECT_EQ(Subscribe(system, Watched::kOutputs, counter), nullptr);
  EXPECT_THAT(system.registrations(), IsEmpty());
}

struct RegistrationCase {
  const char* name;
  Watched devices;
  AudioScript script;
  std::vector<std::string> live;
};

void PrintTo(const RegistrationCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

std::vector<RegistrationCase> RegistrationCases() {
  // An expired session sends nothing more; one that cannot be told apart
  // from the others, and an endpoint that cannot, are left to polling.
  AudioScript mixed = Devices(
      {DeviceOf({100, 101, 102, 103}), DeviceOf({200}), DeviceOf({300})});
  mixed.sessions[1].state = AudioSessionStateInactive;
  mixed.sessions[2].state = AudioSessionStateExpired;
  mixed.sessions[3].instance_id_result = E_FAIL;
  mixed.more_devices[1].id_result = E_FAIL;

  AudioScript default_second = TwoDevices();
  default_second.default_device = 1;

  AudioScript unlisted_second = TwoDevices();
  unlisted_second.more_devices[0].active = false;

  AudioScript second_not_activated = TwoDevices();
  second_not_activated.more_devices[0].activate = Outcome::kFail;

  // A microphone, an output with a playing, a paused and an expired
  // session, an output that cannot be told apart, another output, one that
  // is unplugged, and another microphone.
  AudioScript outputs = Devices(
      {DeviceOf({100}), RenderDeviceOf({500, 501, 502}), RenderDeviceOf({550}),
       RenderDeviceOf({600}), RenderDeviceOf({700}), DeviceOf({200})});
  outputs.more_devices[0].sessions[1].state = AudioSessionStateInactive;
  outputs.more_devices[0].sessions[2].state = AudioSessionStateExpired;
  outputs.more_devices[1].id_result = E_FAIL;
  outputs.more_devices[3].active = false;

  return {
      // The default microphone's subscription watches every microphone too:
      // a meeting that began on the default one goes on on any.
      {"EveryActiveEndpointWithDefault",
       Watched::kDefault,
       mixed,
       {"enumerator", "manager", "control#0", "control#1", "manager#1",
        "control#1.0"}},
      {"EveryActiveEndpoint",
       Watched::kAll,
       mixed,
       {"enumerator", "manager", "control#0", "control#1", "manager#1",
        "control#1.0"}},
      {"DefaultEndpointNotFirst",
       Watched::kDefault,
       default_second,
       {"enumerator", "manager", "control#0", "control#1", "manager#1",
        "control#1.0"}},
      {"InactiveEndpointWithDefault",
       Watched::kDefault,
       unlisted_second,
       {"enumerator", "manager", "control#0", "control#1"}},
      {"InactiveEndpoint",
       Watched::kAll,
       unlisted_second,
       {"enumerator", "manager", "control#0", "control#1"}},
      {"EndpointNotActivated",
       Watched::kAll,
       second_not_activated,
       {"enumerator", "manager", "control#0", "control#1"}},
      {"EveryActiveOutput",
       Watched::kOutputs,
       outputs,
       {"enumerator", "manager#1", "control#1.0", "control#1.1", "manager#3",
        "control#3.0"}},
      {"EveryActiveEndpointWithDefaultBesideOutputs",
       Watched::kDefault,
       outputs,
       {"enumerator", "manager", "control#0", "manager#5", "control#5.0"}},
      {"EveryActiveEndpointBesideOutputs",
       Watched::kAll,
       outputs,
       {"enumerator", "manager", "control#0", "manager#5", "control#5.0"}},
  };
}

class SubscriptionRegistrationTest
    : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(SubscriptionRegistrationTest, RegistersWhatItWatchesAndUndoesItOnce) {
  const RegistrationCase& test_case = GetParam();
  FakeAudioSystem system(test_case.script);
  WakeCounter counter;

  auto subscription = Subscribe(system, test_case.devices, counter);
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(LiveTargets(system), test_case.live);

  // Nothing changed: nothing registered or undone again.
  const size_t attempts = system.registrations().size();
  subscription->Renew();
  subscription->Renew();
  EXPECT_EQ(system.registrations().size(), attempts);
  EXPECT_EQ(LiveTargets(system), test_case.live);

  subscription.reset();
  EXPECT_THAT(LiveTargets(system), IsEmpty());
  ExpectAllUndone(system);
  EXPECT_EQ(counter.wakes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    SubscriptionRegistrationTest,
    ::testing::ValuesIn(RegistrationCases()),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) {
      return std::string(info.param.name);
    });

TEST(CoreAudioChangeSubscriptionTest, ACreatedSessionWakesAndIsWatchedAfter) {
  FakeAudioSystem system(OneDevice());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);

  const size_t created =
      system.AddSession(0, Session(150, AudioSessionStateActive));
  system.FireSessionCreated(0);

  ASSERT_TRUE(counter.WaitForWakes(1));
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager", "control#0",
                                      "control#1"}));

  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager", "control#0",
                                      "control#1", "control#2"}));
  system.FireSessionEvent(0, created, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateInactive);
  });
  ASSERT_TRUE(counter.WaitForWakes(2));

  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_THAT(system.callback_results(), Each(Eq(S_OK)));
  subscription.reset();
  ExpectAllUndone(system);
}

struct GoneCase {
  const char* name;
  std::function<void(FakeAudioSystem&)> change;
};

void PrintTo(const GoneCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class GoneSessionTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(GoneSessionTest, IsUnregisteredAtTheNextRenewal) {
  FakeAudioSystem system(Devices({DeviceOf({100, 101, 102})}));
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  const size_t attempts = system.registrations().size();

  GetParam().change(system);
  subscription->Renew();

  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager", "control#0",
                                      "control#2"}));
  EXPECT_EQ(UndoneTargets(system), (std::vector<std::string>{"control#1"}));
  EXPECT_EQ(system.registrations().size(), attempts);
  // Its callback is no longer registered, so nothing reaches it.
  system.FireSessionEvent(0, 1, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateActive);
  });
  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_EQ(system.deliveries(), 0u);

  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    GoneSessionTest,
    ::testing::Values(GoneCase{"Removed",
                               [](FakeAudioSystem& system) {
                                 system.RemoveSession(0, 1);
                               }},
                      GoneCase{"Expired",
                               [](FakeAudioSystem& system) {
                                 system.SetSessionState(
                                     0, 1, AudioSessionStateExpired);
                               }}),
    [](const ::testing::TestParamInfo<GoneCase>& info) {
      return std::string(info.param.name);
    });

// One notification, and whether it wakes.
struct NotificationCase {
  const char* name;
  Watched devices;
  std::function<void(FakeAudioSystem&)> fire;
  size_t wakes;
};

void PrintTo(const NotificationCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

std::function<void(FakeAudioSystem&)> Endpoints(
    std::function<HRESULT(IMMNotificationClient*)> event) {
  return [event](FakeAudioSystem& system) { system.FireEndpointEvent(event); };
}

// An event of the first session of `device`: 0, the default microphone, 1,
// the other microphone, or 2, an output.
std::function<void(FakeAudioSystem&)> SessionEvent(
    std::function<HRESULT(IAudioSessionEvents*)> event,
    size_t device = 0) {
  return [event, device](FakeAudioSystem& system) {
    system.FireSessionEvent(device, 0, event);
  };
}

std::vector<NotificationCase> NotificationCases() {
  const auto default_changed = [](EDataFlow flow, ERole role) {
    return Endpoints([flow, role](IMMNotificationClient* client) {
      return client->OnDefaultDeviceChanged(flow, role, L"endpoint-1");
    });
  };
  const auto added = Endpoints([](IMMNotificationClient* client) {
    return client->OnDeviceAdded(L"endpoint-1");
  });
  const auto removed = Endpoints([](IMMNotificationClient* client) {
    return client->OnDeviceRemoved(L"endpoint-1");
  });
  const auto state_changed = Endpoints([](IMMNotificationClient* client) {
    return client->OnDeviceStateChanged(L"endpoint-1", DEVICE_STATE_UNPLUGGED);
  });
  const auto property_changed = Endpoints([](IMMNotificationClient* client) {
    return client->OnPropertyValueChanged(L"endpoint-1", PROPERTYKEY{});
  });
  const auto session_created = [](FakeAudioSystem& system) {
    system.FireSessionCreated(0);
  };
  const auto output_session_created = [](FakeAudioSystem& system) {
    system.FireSessionCreated(2);
  };
  const Watched kDefault = Watched::kDefault;
  const Watched kAll = Watched::kAll;
  const Watched kOutputs = Watched::kOutputs;
  float volumes[2] = {0.5f, 0.5f};
  const auto state_changed_event = [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateInactive);
  };
  const auto disconnected_event = [](IAudioSessionEvents* events) {
    return events->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
  };
  const auto display_name_event = [](IAudioSessionEvents* events) {
    return events->OnDisplayNameChanged(L"Zoom", nullptr);
  };
  const auto icon_path_event = [](IAudioSessionEvents* events) {
    return events->OnIconPathChanged(L"zoom.ico", nullptr);
  };
  const auto volume_event = [](IAudioSessionEvents* events) {
    return events->OnSimpleVolumeChanged(0.5f, FALSE, nullptr);
  };
  const auto channel_volume_event =
      [volumes](IAudioSessionEvents* events) mutable {
        return events->OnChannelVolumeChanged(2, volumes, 1, nullptr);
      };
  const auto grouping_event = [](IAudioSessionEvents* events) {
    return events->OnGroupingParamChanged(&GUID_NULL, nullptr);
  };
  return {
      // The outputs: what starts, stops or goes wakes, a change of volume or
      // name does not; nor does a new default output, since every active
      // one is watched.
      {"OutputSessionCreated", kOutputs, output_session_created, 1},
      {"OutputSessionStateChanged", kOutputs,
       SessionEvent(state_changed_event, 2), 1},
      {"OutputSessionDisconnected", kOutputs,
       SessionEvent(disconnected_event, 2), 1},
      {"OutputSessionDisplayNameChanged", kOutputs,
       SessionEvent(display_name_event, 2), 0},
      {"OutputSessionIconPathChanged", kOutputs,
       SessionEvent(icon_path_event, 2), 0},
      {"OutputSessionVolumeChanged", kOutputs, SessionEvent(volume_event, 2),
       0},
      {"OutputSessionChannelVolumeChanged", kOutputs,
       SessionEvent(channel_volume_event, 2), 0},
      {"OutputSessionGroupingChanged", kOutputs,
       SessionEvent(grouping_event, 2), 0},
      {"DeviceAddedWithOutputs", kOutputs, added, 1},
      {"DeviceRemovedWithOutputs", kOutputs, removed, 1},
      {"DeviceStateChangedWithOutputs", kOutputs, state_changed, 1},
      {"DefaultRenderChangedWithOutputs", kOutputs,
       default_changed(eRender, eConsole), 0},
      {"DefaultCaptureChangedWithOutputs", kOutputs,
       default_changed(eCapture, eConsole), 0},
      {"PropertyChangedWithOutputs", kOutputs, property_changed, 0},

      {"DefaultCaptureChangedWithDefault", kDefault,
       default_changed(eCapture, eConsole), 1},
      {"DefaultCaptureChangedWithAll", kAll,
       default_changed(eCapture, eConsole), 0},
      {"DefaultCommunicationsCaptureChanged", kDefault,
       default_changed(eCapture, eCommunications), 0},
      {"DefaultRenderChanged", kDefault, default_changed(eRender, eConsole), 0},
      {"DeviceAddedWithAll", kAll, added, 1},
      {"DeviceRemovedWithAll", kAll, removed, 1},
      {"DeviceStateChangedWithAll", kAll, state_changed, 1},
      {"DeviceAddedWithDefault", kDefault, added, 0},
      {"DeviceRemovedWithDefault", kDefault, removed, 0},
      {"DeviceStateChangedWithDefault", kDefault, state_changed, 0},
      {"PropertyChangedWithAll", kAll, property_changed, 0},
      {"PropertyChangedWithDefault", kDefault, property_changed, 0},
      {"SessionCreatedWithDefault", kDefault, session_created, 1},
      {"SessionCreatedWithAll", kAll, session_created, 1},
      // The other microphone is watched with the default one.
      {"OtherMicrophoneSessionCreatedWithDefault", kDefault,
       [](FakeAudioSystem& system) { system.FireSessionCreated(1); }, 1},
      {"OtherMicrophoneSessionStateChangedWithDefault", kDefault,
       SessionEvent(state_changed_event, 1), 1},
      {"OtherMicrophoneSessionDisconnectedWithDefault", kDefault,
       SessionEvent(disconnected_event, 1), 1},
      {"OtherMicrophoneSessionVolumeChangedWithDefault", kDefault,
       SessionEvent(volume_event, 1), 0},
      {"SessionStateChanged", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnStateChanged(AudioSessionStateInactive);
       }),
       1},
      {"SessionDisconnected", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
       }),
       1},
      {"SessionDisplayNameChanged", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnDisplayNameChanged(L"Zoom", nullptr);
       }),
       0},
      {"SessionIconPathChanged", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnIconPathChanged(L"zoom.ico", nullptr);
       }),
       0},
      {"SessionVolumeChanged", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnSimpleVolumeChanged(0.5f, FALSE, nullptr);
       }),
       0},
      {"SessionChannelVolumeChanged", kDefault,
       SessionEvent([volumes](IAudioSessionEvents* events) mutable {
         return events->OnChannelVolumeChanged(2, volumes, 1, nullptr);
       }),
       0},
      {"SessionGroupingChanged", kDefault,
       SessionEvent([](IAudioSessionEvents* events) {
         return events->OnGroupingParamChanged(&GUID_NULL, nullptr);
       }),
       0},
  };
}

class NotificationTest : public ::testing::TestWithParam<NotificationCase> {};

// Each notification comes from a thread of the fakes' own, which checks
// that the callback calls none of them.
TEST_P(NotificationTest, WakesOnlyForWhatAPassReports) {
  const NotificationCase& test_case = GetParam();
  FakeAudioSystem system(
      Devices({DeviceOf({100, 101}), DeviceOf({200}), RenderDeviceOf({500})}));
  WakeCounter counter;
  auto subscription = Subscribe(system, test_case.devices, counter);
  ASSERT_NE(subscription, nullptr);

  test_case.fire(system);

  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_EQ(system.deliveries(), 1u);
  EXPECT_THAT(system.callback_results(), ElementsAre(S_OK));
  EXPECT_EQ(counter.wakes(), test_case.wakes);
  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    NotificationTest,
    ::testing::ValuesIn(NotificationCases()),
    [](const ::testing::TestParamInfo<NotificationCase>& info) {
      return std::string(info.param.name);
    });

// The user makes a headset the default microphone while the app keeps
// recording from the laptop's: the change wakes, and the laptop's sessions,
// watched all along, still tell when that recording ends.
TEST(CoreAudioChangeSubscriptionTest, ANewDefaultEndpointKeepsTheOldWatched) {
  FakeAudioSystem system(TwoDevices());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  const std::vector<std::string> watched = LiveTargets(system);
  const size_t attempts = system.registrations().size();

  system.SetDefaultDevice(1);
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDefaultDeviceChanged(eCapture, eConsole, L"endpoint-1");
  });
  ASSERT_TRUE(counter.WaitForWakes(1));
  subscription->Renew();

  EXPECT_EQ(LiveTargets(system), watched);
  EXPECT_EQ(system.registrations().size(), attempts);
  system.FireSessionEvent(0, 0, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateInactive);
  });
  ASSERT_TRUE(counter.WaitForWakes(2));
  // Both managers' sessions were counted, so both report new ones.
  system.AddSession(1, Session(250, AudioSessionStateActive));
  system.FireSessionCreated(1);
  ASSERT_TRUE(counter.WaitForWakes(3));

  subscription.reset();
  ExpectAllUndone(system);
}

TEST(CoreAudioChangeSubscriptionTest, FollowsEndpointsThatComeAndGo) {
  AudioScript script =
      Devices({DeviceOf({100}), DeviceOf({200}), DeviceOf({300})});
  script.more_devices[1].active = false;
  FakeAudioSystem system(script);
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kAll, counter);
  ASSERT_NE(subscription, nullptr);

  system.SetActive(0, false);
  system.SetActive(2, true);
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDeviceAdded(L"endpoint-2");
  });
  ASSERT_TRUE(counter.WaitForWakes(1));
  subscription->Renew();

  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager#1", "control#1.0",
                                      "manager#2", "control#2.0"}));
  EXPECT_EQ(UndoneTargets(system),
            (std::vector<std::string>{"manager", "control#0"}));

  // Back again: watched afresh.
  system.SetActive(0, true);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager#1", "control#1.0",
                                      "manager#2", "control#2.0", "manager",
                                      "control#0"}));

  subscription.reset();
  ExpectAllUndone(system);
}

// With the default microphone's subscription an endpoint that comes or goes
// wakes nobody (the pass reads the default one alone), and the renewal
// after the next pass follows it.
TEST(CoreAudioChangeSubscriptionTest,
     WithDefaultTheRenewalFollowsEndpointsThatComeAndGo) {
  AudioScript script = TwoDevices();
  script.more_devices[0].active = false;
  FakeAudioSystem system(script);
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);

  system.SetActive(1, true);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system), (std::vector<std::string>{
                                     "enumerator", "manager", "control#0",
                                     "control#1", "manager#1", "control#1.0"}));
  system.SetActive(1, false);
  subscription->Renew();
  EXPECT_EQ(UndoneTargets(system),
            (std::vector<std::string>{"manager#1", "control#1.0"}));

  subscription.reset();
  ExpectAllUndone(system);
}

// Core Audio may hold a callback after its unregistration, and call it, for
// as long as it likes; by then the monitor has cleared the handle.
TEST(CoreAudioChangeSubscriptionTest,
     CallbacksOutliveTheSubscriptionHarmlessly) {
  FakeAudioSystem system(TwoDevices());
  system.HoldCallbacksAfterUnregistration();
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kAll, counter);
  ASSERT_NE(subscription, nullptr);
  const size_t registered = LiveTargets(system).size();
  ASSERT_EQ(registered, 6u);
  system.FireAtEveryHeldCallback();
  ASSERT_TRUE(system.WaitForDeliveries());
  const size_t woken = counter.wakes();
  EXPECT_GT(woken, 0u);

  counter.handle()->Clear();
  subscription.reset();
  system.FireAtEveryHeldCallback();

  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_EQ(system.deliveries(), 2 * registered);
  EXPECT_THAT(system.callback_results(), Each(Eq(S_OK)));
  EXPECT_EQ(counter.wakes(), woken);
  ExpectAllUndone(system);
  // The subscription gave back its own references: the system's are the
  // last, whichever thread releases them.
  EXPECT_THAT(system.ReleaseHeldCallbacks(),
              ElementsAreArray(std::vector<ULONG>(registered, 0)));
}

struct RefusalCase {
  const char* name;
  std::function<void(AudioScript&)> refuse;
  std::vector<std::string> live;
};

void PrintTo(const RefusalCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

std::vector<RefusalCase> RefusalCases() {
  const auto refuse_sessions = [](DeviceScript& device) {
    for (SessionScript& session : device.sessions) {
      session.register_result = E_NOTIMPL;
    }
  };
  return {
      {"EndpointClient",
       [](AudioScript& script) {
         script.register_endpoint_client_result = E_NOTIMPL;
       },
       {"manager", "control#0", "control#1", "manager#1", "control#1.0"}},
      {"SessionNotification",
       [](AudioScript& script) {
         script.register_result = E_NOTIMPL;
         script.more_devices[0].register_result = E_NOTIMPL;
       },
       {"enumerator", "control#0", "control#1", "control#1.0"}},
      {"SessionEvents",
       [refuse_sessions](AudioScript& script) {
         refuse_sessions(script);
         refuse_sessions(script.more_devices[0]);
       },
       {"enumerator", "manager", "manager#1"}},
      {"Everything",
       [refuse_sessions](AudioScript& script) {
         script.register_endpoint_client_result = E_NOTIMPL;
         script.register_result = E_NOTIMPL;
         script.more_devices[0].register_result = E_NOTIMPL;
         refuse_sessions(script);
         refuse_sessions(script.more_devices[0]);
       },
       {}},
  };
}

class RefusedRegistrationTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRegistrationTest, LeavesTheListingsAsTheyWere) {
  AudioScript script = TwoDevices();
  GetParam().refuse(script);
  FakeAudioSystem system(script);
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());
  const auto before = probe.ListCaptureSessions();
  const auto all_before = probe.ListAllCaptureSessions();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(all_before.has_value());
  WakeCounter counter;

  auto subscription =
      probe.SubscribeToChanges(CaptureDevices::kAll, counter.handle());
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(LiveTargets(system), GetParam().live);
  // A refusal is not tried again on every renewal.
  const size_t attempts = system.registrations().size();
  subscription->Renew();
  EXPECT_EQ(system.registrations().size(), attempts);

  const auto after = probe.ListCaptureSessions();
  const auto all_after = probe.ListAllCaptureSessions();
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(all_after.has_value());
  EXPECT_EQ(after->size(), before->size());
  EXPECT_EQ(all_after->size(), all_before->size());
  for (size_t i = 0; i < all_after->size(); ++i) {
    EXPECT_EQ((*all_after)[i].process_id, (*all_before)[i].process_id);
    EXPECT_EQ((*all_after)[i].state, (*all_before)[i].state);
  }

  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         RefusedRegistrationTest,
                         ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// Wine's answer to GetSessionEnumerator: no sessions to watch, and the
// manager's registration stays for the subscription's life all the same.
TEST(CoreAudioChangeSubscriptionTest, WatchesManagersWithoutSessionEnumerator) {
  AudioScript script = OneDevice();
  script.session_enumerator = Outcome::kFail;
  FakeAudioSystem system(script);
  WakeCounter counter;

  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  subscription->Renew();

  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager"}));
  subscription.reset();
  ExpectAllUndone(system);
}

// The service stops and starts again. Whether it told its sessions (a
// clean stop) or not, and whether a renewal ran while it was stopped, the
// endpoints' objects and registrations of its old life are dropped, and
// made anew from fresh devices at the first renewal that reaches it: then
// the new life's notifications wake again.
struct RestartCase {
  const char* name;
  Watched devices;
  bool clean;
  bool renewed_while_stopped;
  std::vector<std::string> old_life;  // the targets registered first
  std::vector<std::string> new_life;  // those registered after the restart
  size_t device;  // a watched device, whose sessions' changes are told
};

void PrintTo(const RestartCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

std::vector<RestartCase> RestartCases() {
  const std::vector<std::string> old_all = {"manager", "control#0", "control#1",
                                            "manager#1", "control#1.0"};
  const std::vector<std::string> new_all = {"manager/1", "control#0/1",
                                            "control#1/1", "manager#1/1",
                                            "control#1.0/1"};
  const std::vector<std::string> old_outputs = {"manager#2", "control#2.0",
                                                "manager#3", "control#3.0"};
  const std::vector<std::string> new_outputs = {"manager#2/1", "control#2.0/1",
                                                "manager#3/1", "control#3.0/1"};
  return {
      {"CleanStopWithDefault", Watched::kDefault, true, true, old_all, new_all,
       0},
      {"CleanStopWithAll", Watched::kAll, true, true, old_all, new_all, 0},
      {"UnexpectedStopWithDefault", Watched::kDefault, false, true, old_all,
       new_all, 0},
      {"UnexpectedStopWithAll", Watched::kAll, false, true, old_all, new_all,
       0},
      {"UnexpectedRestartBetweenRenewals", Watched::kAll, false, false, old_all,
       new_all, 0},
      {"CleanRestartBetweenRenewals", Watched::kDefault, true, false, old_all,
       new_all, 0},
      {"CleanStopWithOutputs", Watched::kOutputs, true, true, old_outputs,
       new_outputs, 2},
      {"UnexpectedStopWithOutputs", Watched::kOutputs, false, true, old_outputs,
       new_outputs, 2},
      {"UnexpectedRestartBetweenRenewalsWithOutputs", Watched::kOutputs, false,
       false, old_outputs, new_outputs, 2},
  };
}

std::vector<std::string> WithEndpointClient(std::vector<std::string> targets) {
  targets.insert(targets.begin(), "enumerator");
  return targets;
}

class ServiceRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ServiceRestartTest, IsFollowedAtTheFirstRenewalThatReachesTheService) {
  const RestartCase& test_case = GetParam();
  // The outputs are watched only by the subscription to them, and live
  // through the restarts as the microphones do.
  FakeAudioSystem system(TwoDevicesAndTwoOutputs());
  WakeCounter counter;
  auto subscription = Subscribe(system, test_case.devices, counter);
  ASSERT_NE(subscription, nullptr);
  ASSERT_EQ(LiveTargets(system), WithEndpointClient(test_case.old_life));

  system.StopService(test_case.clean);
  ASSERT_TRUE(system.WaitForDeliveries());
  // A clean stop tells each session, which wakes; an unexpected one tells
  // nobody.
  const size_t sessions = static_cast<size_t>(
      std::count_if(test_case.old_life.begin(), test_case.old_life.end(),
                    [](const std::string& target) {
                      return target.rfind("control", 0) == 0;
                    }));
  const size_t woken = counter.wakes();
  EXPECT_EQ(woken, test_case.clean ? sessions : 0u);
  if (test_case.renewed_while_stopped) {
    subscription->Renew();
    EXPECT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});
    EXPECT_EQ(UndoneTargets(system), test_case.old_life);
    // Nothing to register with while it is stopped, however often.
    const size_t attempts = system.registrations().size();
    subscription->Renew();
    EXPECT_EQ(system.registrations().size(), attempts);
    EXPECT_EQ(counter.wakes(), woken);
  }

  system.StartService();
  subscription->Renew();
  // The endpoint client's registration went with the old life too, and is
  // made anew after the endpoints'.
  std::vector<std::string> new_life = test_case.new_life;
  new_life.push_back("enumerator");
  EXPECT_EQ(LiveTargets(system), new_life);
  EXPECT_EQ(UndoneTargets(system), WithEndpointClient(test_case.old_life));
  // The new registrations bring one more pass.
  EXPECT_EQ(counter.wakes(), woken + 1);
  EXPECT_EQ(system.LiveSessionRegistrations(), test_case.new_life.size());

  // The new life's managers were counted, so they report new sessions, and
  // the sessions report their changes.
  system.AddSession(test_case.device, Session(150, AudioSessionStateActive));
  system.FireSessionCreated(test_case.device);
  ASSERT_TRUE(counter.WaitForWakes(woken + 2));
  system.FireSessionEvent(test_case.device, 0, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateInactive);
  });
  ASSERT_TRUE(counter.WaitForWakes(woken + 3));
  // And the endpoints' changes reach it: a new default microphone, or an
  // endpoint plugged in.
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDefaultDeviceChanged(eCapture, eConsole, L"endpoint-1");
  });
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDeviceAdded(L"endpoint-2");
  });
  ASSERT_TRUE(counter.WaitForWakes(woken + 4));
  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_THAT(system.callback_results(), Each(Eq(S_OK)));

  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         ServiceRestartTest,
                         ::testing::ValuesIn(RestartCases()),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                           return std::string(info.param.name);
                         });

// Only the service's shutdown, of the reasons a session gives for its
// disconnection, says that what was registered is gone: the endpoint is
// then watched anew although its manager still answers.
TEST(CoreAudioChangeSubscriptionTest,
     ADisconnectionForTheServicesShutdownRenewsThatEndpoint) {
  const AudioSessionDisconnectReason others[] = {
      DisconnectReasonDeviceRemoval, DisconnectReasonFormatChanged,
      DisconnectReasonSessionLogoff, DisconnectReasonSessionDisconnected,
      DisconnectReasonExclusiveModeOverride};
  FakeAudioSystem system(TwoDevices());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kAll, counter);
  ASSERT_NE(subscription, nullptr);
  const size_t attempts = system.registrations().size();

  for (const AudioSessionDisconnectReason reason : others) {
    system.FireSessionEvent(1, 0, [reason](IAudioSessionEvents* events) {
      return events->OnSessionDisconnected(reason);
    });
  }
  ASSERT_TRUE(system.WaitForDeliveries());
  subscription->Renew();
  EXPECT_EQ(system.registrations().size(), attempts);
  EXPECT_EQ(counter.wakes(), std::size(others));

  system.FireSessionEvent(1, 0, [](IAudioSessionEvents* events) {
    return events->OnSessionDisconnected(DisconnectReasonServerShutdown);
  });
  ASSERT_TRUE(counter.WaitForWakes(std::size(others) + 1));
  subscription->Renew();
  EXPECT_EQ(
      UndoneTargets(system),
      (std::vector<std::string>{"enumerator", "manager#1", "control#1.0"}));
  EXPECT_EQ(
      LiveTargets(system),
      (std::vector<std::string>{"manager", "control#0", "control#1",
                                "manager#1", "control#1.0", "enumerator"}));
  EXPECT_EQ(system.registrations().size(), attempts + 3);
  EXPECT_EQ(counter.wakes(), std::size(others) + 2);

  subscription.reset();
  ExpectAllUndone(system);
}

// A registration that answers that the service cannot be reached drops its
// endpoint, which is tried again at each renewal; registrations that do not
// last wake nobody, so a renewal cannot bring pass after pass.
TEST(CoreAudioChangeSubscriptionTest,
     ARegistrationRefusedForTheServiceIsMadeAgainWhenItAnswers) {
  AudioScript script = OneDevice();
  script.sessions[1].register_result = AUDCLNT_E_SERVICE_NOT_RUNNING;
  FakeAudioSystem system(script);
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});

  subscription->Renew();
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});
  EXPECT_EQ(counter.wakes(), 0u);

  // The endpoint client is renewed with them: the service's answer may
  // have come from the end of a life.
  system.SetSessionRegistrationResult(0, 1, S_OK);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"manager", "control#0", "control#1",
                                      "enumerator"}));
  EXPECT_EQ(counter.wakes(), 1u);
  subscription->Renew();
  EXPECT_EQ(counter.wakes(), 1u);

  subscription.reset();
  ExpectAllUndone(system);
}

TEST(CoreAudioChangeSubscriptionTest,
     AnEndpointClientRefusedForTheServiceIsRegisteredWhenItAnswers) {
  AudioScript script = OneDevice();
  script.register_endpoint_client_result = RPC_E_DISCONNECTED;
  FakeAudioSystem system(script);
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  const std::vector<std::string> sessions = {"manager", "control#0",
                                             "control#1"};
  EXPECT_EQ(LiveTargets(system), sessions);

  const size_t attempts = system.registrations().size();
  subscription->Renew();
  EXPECT_EQ(system.registrations().size(), attempts + 1);
  EXPECT_EQ(LiveTargets(system), sessions);

  system.SetEndpointClientResult(S_OK);
  subscription->Renew();
  subscription->Renew();
  EXPECT_EQ(system.registrations().size(), attempts + 2);
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"manager", "control#0", "control#1",
                                      "enumerator"}));
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDefaultDeviceChanged(eCapture, eConsole, L"endpoint-1");
  });
  ASSERT_TRUE(counter.WaitForWakes(1));

  subscription.reset();
  ExpectAllUndone(system);
}

// A session created inactive wakes the worker, whose pass reads it
// inactive; the client starts it before the renewal registers for its
// events, so no notification tells of the start. The renewal's new
// registration brings one more pass, which reads it active; the renewal
// after that one finds nothing new.
TEST(CoreAudioChangeSubscriptionTest,
     ASessionStartedBeforeItsRegistrationBringsOneMorePass) {
  FakeAudioSystem system(OneDevice());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  const size_t created =
      system.AddSession(0, Session(150, AudioSessionStateInactive));
  system.FireSessionCreated(0);
  ASSERT_TRUE(counter.WaitForWakes(1));
  ASSERT_TRUE(system.WaitForDeliveries());
  const auto read = probe.ListCaptureSessions();
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[2].state, kAudioSessionStateInactive);

  system.SetSessionState(0, created, AudioSessionStateActive);
  system.FireSessionEvent(0, created, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateActive);
  });
  ASSERT_TRUE(system.WaitForDeliveries());
  EXPECT_EQ(counter.wakes(), 1u) << "nothing was registered to tell";

  subscription->Renew();
  EXPECT_EQ(counter.wakes(), 2u);
  subscription->Renew();
  subscription->Renew();
  EXPECT_EQ(counter.wakes(), 2u);

  subscription.reset();
  ExpectAllUndone(system);
}

// Core Audio may not list a new session whose notification pointer was
// released: the callback keeps it for the renewal, which registers it.
TEST(CoreAudioChangeSubscriptionTest, KeepsEachCreatedSessionForTheRenewal) {
  FakeAudioSystem system(OneDevice());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);

  SessionScript fleeting = Session(150, AudioSessionStateActive);
  fleeting.listed_while_held = true;
  system.AddSession(0, fleeting);
  system.FireSessionCreated(0);
  ASSERT_TRUE(counter.WaitForWakes(1));
  ASSERT_TRUE(system.WaitForDeliveries());

  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager", "control#0",
                                      "control#1", "control#2"}));
  EXPECT_EQ(counter.wakes(), 2u);
  // Its registration holds it, so the enumerators list it from now on.
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"enumerator", "manager", "control#0",
                                      "control#1", "control#2"}));

  subscription.reset();
  ExpectAllUndone(system);
}

// A listing of the endpoints that fails part of the way says nothing about
// the endpoints it lacks: they stay watched, their sessions followed, until
// a listing succeeds. Only a listing that succeeds without an endpoint (the
// last microphone went away) leaves nothing to watch.
struct ListingCase {
  const char* name;
  Watched devices;
  std::function<void(FakeAudioSystem&)> fail;
};

void PrintTo(const ListingCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class FailedListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(FailedListingTest, KeepsTheWatchedEndpoints) {
  const ListingCase& test_case = GetParam();
  FakeAudioSystem system(TwoDevices());
  WakeCounter counter;
  auto subscription = Subscribe(system, test_case.devices, counter);
  ASSERT_NE(subscription, nullptr);
  const std::vector<std::string> before = LiveTargets(system);

  test_case.fail(system);
  system.AddSession(0, Session(150, AudioSessionStateActive));
  subscription->Renew();
  subscription->Renew();

  std::vector<std::string> after = before;
  after.push_back("control#2");
  EXPECT_EQ(LiveTargets(system), after);
  EXPECT_THAT(UndoneTargets(system), IsEmpty());

  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    FailedListingTest,
    ::testing::Values(
        ListingCase{"CollectionCountFails", Watched::kAll,
                    [](FakeAudioSystem& system) {
                      system.SetCollectionCountResult(E_FAIL);
                    }},
        ListingCase{"CollectionCountUnreachable", Watched::kAll,
                    [](FakeAudioSystem& system) {
                      system.SetCollectionCountResult(RPC_E_DISCONNECTED);
                    }},
        ListingCase{"FirstItemFails", Watched::kAll,
                    [](FakeAudioSystem& system) {
                      system.SetItemOutcome(0, Outcome::kFail);
                    }},
        ListingCase{"SecondItemFailsLeavingPointer", Watched::kAll,
                    [](FakeAudioSystem& system) {
                      system.SetItemOutcome(1, Outcome::kFailLeavingPointer);
                    }},
        ListingCase{"CollectionCountFailsWithDefault", Watched::kDefault,
                    [](FakeAudioSystem& system) {
                      system.SetCollectionCountResult(E_FAIL);
                    }},
        ListingCase{"FirstItemFailsWithDefault", Watched::kDefault,
                    [](FakeAudioSystem& system) {
                      system.SetItemOutcome(0, Outcome::kFail);
                    }},
        ListingCase{"DefaultEndpointFails", Watched::kDefault,
                    [](FakeAudioSystem& system) {
                      system.SetDefaultEndpointOutcome(Outcome::kFail, E_FAIL);
                    }}),
    [](const ::testing::TestParamInfo<ListingCase>& info) {
      return std::string(info.param.name);
    });

TEST(CoreAudioChangeSubscriptionTest, NoMicrophoneLeavesNothingToWatch) {
  FakeAudioSystem system(TwoDevices());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);

  system.SetActive(0, false);
  system.SetActive(1, false);
  system.SetDefaultEndpointOutcome(Outcome::kFail, E_NOTFOUND);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});

  // A microphone again: watched afresh, with an endpoint client renewed
  // for a restart that nothing watched could have noticed.
  system.SetActive(0, true);
  system.SetDefaultEndpointOutcome(Outcome::kSucceed, E_FAIL);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"manager", "control#0", "control#1",
                                      "enumerator"}));

  subscription.reset();
  ExpectAllUndone(system);
}

// The service restarts while no microphone is there, so nothing watched
// notices; the first one that comes is watched, and the endpoint client
// renewed with it, so that the next change of microphone wakes.
TEST(CoreAudioChangeSubscriptionTest,
     ARestartWhileNothingIsWatchedRenewsTheEndpointClientWithTheNextEndpoint) {
  FakeAudioSystem system(TwoDevices());
  system.SetActive(0, false);
  system.SetActive(1, false);
  system.SetDefaultEndpointOutcome(Outcome::kFail, E_NOTFOUND);
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  ASSERT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});

  system.StopService(false);
  system.StartService();
  subscription->Renew();
  system.SetActive(0, true);
  system.SetDefaultEndpointOutcome(Outcome::kSucceed, E_FAIL);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system),
            (std::vector<std::string>{"manager/1", "control#0/1", "control#1/1",
                                      "enumerator"}));
  const size_t woken = counter.wakes();

  system.SetActive(1, true);
  system.SetDefaultDevice(1);
  system.FireEndpointEvent([](IMMNotificationClient* client) {
    return client->OnDefaultDeviceChanged(eCapture, eConsole, L"endpoint-1");
  });
  ASSERT_TRUE(counter.WaitForWakes(woken + 1));

  subscription.reset();
  ExpectAllUndone(system);
}

// How the objects of a service that crashed answer: the manager is of a
// life that is over, so it is dropped and the endpoint watched anew, with
// the endpoint client, once the service answers again.
TEST(CoreAudioChangeSubscriptionTest,
     AManagerThatAnswersForADeadServiceIsNotKept) {
  const HRESULT kDeadService[] = {RPC_E_SERVER_DIED,
                                  RPC_E_SERVER_DIED_DNE,
                                  RPC_E_DISCONNECTED,
                                  CO_E_OBJNOTCONNECTED,
                                  HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
                                  HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)};
  for (const HRESULT code : kDeadService) {
    SCOPED_TRACE(::testing::Message() << std::hex << code);
    FakeAudioSystem system(OneDevice());
    WakeCounter counter;
    auto subscription = Subscribe(system, Watched::kDefault, counter);
    ASSERT_NE(subscription, nullptr);

    system.SetSessionEnumeratorOutcome(0, Outcome::kFail, code);
    subscription->Renew();
    EXPECT_EQ(LiveTargets(system), std::vector<std::string>{"enumerator"});

    system.SetSessionEnumeratorOutcome(0, Outcome::kSucceed);
    subscription->Renew();
    EXPECT_EQ(LiveTargets(system),
              (std::vector<std::string>{"manager", "control#0", "control#1",
                                        "enumerator"}));

    subscription.reset();
    ExpectAllUndone(system);
  }
}

// A session handed over by a notification is kept for the next renewal
// when the enumeration that would have followed it fails for a reason of
// the moment: dropped, it would not be listed again, and nothing would
// report its changes.
struct EnumerationFailureCase {
  const char* name;
  void (*fail)(FakeAudioSystem& system, bool failing);
};

void PrintTo(const EnumerationFailureCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class FailedEnumerationTest
    : public ::testing::TestWithParam<EnumerationFailureCase> {};

TEST_P(FailedEnumerationTest, KeepsTheCreatedSessionsForTheNextRenewal) {
  FakeAudioSystem system(OneDevice());
  WakeCounter counter;
  auto subscription = Subscribe(system, Watched::kDefault, counter);
  ASSERT_NE(subscription, nullptr);
  const std::vector<std::string> before = LiveTargets(system);

  SessionScript fleeting = Session(150, AudioSessionStateActive);
  fleeting.listed_while_held = true;
  system.AddSession(0, fleeting);
  system.FireSessionCreated(0);
  ASSERT_TRUE(counter.WaitForWakes(1));
  ASSERT_TRUE(system.WaitForDeliveries());

  GetParam().fail(system, true);
  subscription->Renew();
  EXPECT_EQ(LiveTargets(system), before);
  EXPECT_THAT(UndoneTargets(system), IsEmpty());

  GetParam().fail(system, false);
  subscription->Renew();
  std::vector<std::string> after = before;
  after.push_back("control#2");
  EXPECT_EQ(LiveTargets(system), after);
  system.FireSessionEvent(0, 2, [](IAudioSessionEvents* events) {
    return events->OnStateChanged(AudioSessionStateInactive);
  });
  ASSERT_TRUE(counter.WaitForWakes(3));

  subscription.reset();
  ExpectAllUndone(system);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    FailedEnumerationTest,
    ::testing::Values(
        EnumerationFailureCase{"GetSessionEnumeratorFails",
                               [](FakeAudioSystem& system, bool failing) {
                                 system.SetSessionEnumeratorOutcome(
                                     0, failing ? Outcome::kFail
                                                : Outcome::kSucceed);
                               }},
        EnumerationFailureCase{"GetCountFails",
                               [](FakeAudioSystem& system, bool failing) {
                                 system.SetSessionCountResult(
                                     0, failing ? E_FAIL : S_OK);
                               }}),
    [](const ::testing::TestParamInfo<EnumerationFailureCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace corvane
