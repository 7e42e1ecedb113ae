#include "src/platform/platform_services.h"
#include "src/platform/platform_timers.h"

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "src/platform/core_audio_session_probe.h"

namespace corvane {
namespace {

using Microsoft::WRL::ComPtr;

// Runs `body` on a thread of its own, which starts outside any apartment.
void OnFreshThread(const std::function<void()>& body) {
  std::thread(body).join();
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The platform apartment for the life of a scope, left also when an
// assertion ends the scope early, so that no later test finds the
// multithreaded apartment still alive.
class ScopedApartment {
 public:
  ScopedApartment()
      : apartment_(CreatePlatformApartment()), joined_(apartment_->Join()) {}
  ~ScopedApartment() {
    if (joined_) {
      apartment_->Leave();
    }
  }

  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;

  bool joined() const { return joined_; }

 private:
  std::unique_ptr<WorkerApartment> apartment_;
  bool joined_;
};

// APTTYPE_MTA, APTTYPE_STA, ..., or nullopt outside any apartment.
std::optional<APTTYPE> CurrentApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return std::nullopt;
  }
  return type;
}

TEST(PlatformApartmentTest, JoinsAndLeavesTheMultithreadedApartment) {
  OnFreshThread([] {
    const auto apartment = CreatePlatformApartment();

    ASSERT_TRUE(apartment->Join());
    EXPECT_EQ(CurrentApartment(), APTTYPE_MTA);
    apartment->Leave();
    EXPECT_EQ(CurrentApartment(), std::nullopt);
  });
}

TEST(PlatformApartmentTest, JoiningTwiceSucceedsAndEachJoinIsLeft) {
  OnFreshThread([] {
    const auto apartment = CreatePlatformApartment();

    ASSERT_TRUE(apartment->Join());
    ASSERT_TRUE(apartment->Join());
    apartment->Leave();
    EXPECT_EQ(CurrentApartment(), APTTYPE_MTA);
    apartment->Leave();
    EXPECT_EQ(CurrentApartment(), std::nullopt);
  });
}

TEST(PlatformApartmentTest, AThreadInASingleThreadedApartmentCannotJoin) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);

    EXPECT_FALSE(CreatePlatformApartment()->Join());

    CoUninitialize();
  });
}

// Against the system's own Core Audio. These tests assume no other thread
// of the process is in the multithreaded apartment, which would make every
// thread an implicit member of it.
TEST(SystemCoreAudioTest, UnreachableWithoutCom) {
  OnFreshThread([] {
    EXPECT_FALSE(CreatePlatformProbe()->ListCaptureSessions().has_value());
  });
}

TEST(SystemCoreAudioTest, ReachableInTheMultithreadedApartment) {
  OnFreshThread([] {
    const ScopedApartment apartment;
    ASSERT_TRUE(apartment.joined());

    const auto sessions = CreatePlatformProbe()->ListCaptureSessions();

    ASSERT_TRUE(sessions.has_value());
    if (RunningUnderWine()) {
      // Wine lists no sessions (see EndsAtWinesSessionEnumerator).
      EXPECT_TRUE(sessions->empty());
    }
  });
}

// Where the chain ends under Wine: at the default endpoint when Wine has no
// audio device (winealsa finds no card), otherwise at GetSessionEnumerator,
// which Wine does not implement. The suite's environment gives ALSA a null
// device, so that the chain runs as far as Wine goes.
TEST(SystemCoreAudioTest, EndsAtWinesSessionEnumerator) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "describes Wine's Core Audio";
  }
  OnFreshThread([] {
    const ScopedApartment apartment;
    ASSERT_TRUE(apartment.joined());
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoreAudioSessionProbe::CreateSystemEnumerator(
                  enumerator.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IMMDevice> device;
    const HRESULT endpoint = enumerator->GetDefaultAudioEndpoint(
        eCapture, eConsole, device.ReleaseAndGetAddressOf());
    if (endpoint == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
      GTEST_SKIP() << "Wine has no capture endpoint here (no audio device)";
    }
    ASSERT_EQ(endpoint, S_OK);
    ComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(device->Activate(
                  kIidAudioSessionManager2, CLSCTX_ALL, nullptr,
                  reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IAudioSessionEnumerator> sessions;
    EXPECT_EQ(manager->GetSessionEnumerator(sessions.ReleaseAndGetAddressOf()),
              E_NOTIMPL);
    EXPECT_EQ(sessions.Get(), nullptr);
  });
}

// A callback of each kind that does nothing, for asking Wine what it
// answers to the registrations. Counts its references so that the test can
// tell whether Wine holds one.
class SilentCallbacks : public IMMNotificationClient,
                        public IAudioSessionNotification,
                        public IAudioSessionEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IUnknown)) ||
        IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
    } else if (IsEqualIID(iid, __uuidof(IAudioSessionNotification))) {
      *out = static_cast<IAudioSessionNotification*>(this);
    } else if (IsEqualIID(iid, __uuidof(IAudioSessionEvents))) {
      *out = static_cast<IAudioSessionEvents*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    return static_cast<ULONG>(InterlockedDecrement(&references_));
  }
  LONG references() const { return references_; }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow,
                                                   ERole,
                                                   LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR,
                                                   const PROPERTYKEY) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float,
                                                  BOOL,
                                                  LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD,
                                                   float*,
                                                   DWORD,
                                                   LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  OnSessionDisconnected(AudioSessionDisconnectReason) override {
    return S_OK;
  }

 private:
  LONG references_ = 1;
};

// What Wine 8 (winealsa) answers to the registrations the change
// subscription makes: the endpoint notifications are implemented (and, as
// on Windows, the client is not AddRef'd); a session manager refuses its
// session notifications and its enumerator with E_NOTIMPL; a session
// control (here the default session's, as Wine lists none) accepts event
// registrations as a stub that never calls back, and has no instance
// identifier. So under Wine the subscription holds the endpoint
// registration alone, and polling does the rest.
TEST(SystemCoreAudioTest, WinesAnswersToTheRegistrations) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "describes Wine's Core Audio";
  }
  OnFreshThread([] {
    const ScopedApartment apartment;
    ASSERT_TRUE(apartment.joined());
    SilentCallbacks callbacks;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoreAudioSessionProbe::CreateSystemEnumerator(
                  enumerator.ReleaseAndGetAddressOf()),
              S_OK);

    EXPECT_EQ(enumerator->RegisterEndpointNotificationCallback(&callbacks),
              S_OK);
    EXPECT_EQ(callbacks.references(), 1);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&callbacks),
              S_OK);

    ComPtr<IMMDevice> device;
    const HRESULT endpoint = enumerator->GetDefaultAudioEndpoint(
        eCapture, eConsole, device.ReleaseAndGetAddressOf());
    if (endpoint == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
      GTEST_SKIP() << "Wine has no capture endpoint here (no audio device)";
    }
    ASSERT_EQ(endpoint, S_OK);
    ComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(device->Activate(
                  kIidAudioSessionManager2, CLSCTX_ALL, nullptr,
                  reinterpret_cast<void**>(manager.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(manager->RegisterSessionNotification(&callbacks), E_NOTIMPL);
    EXPECT_EQ(manager->UnregisterSessionNotification(&callbacks), E_NOTIMPL);

    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(manager->GetAudioSessionControl(nullptr, 0,
                                              control.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(control->RegisterAudioSessionNotification(&callbacks), S_OK);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(&callbacks), S_OK);
    ComPtr<IAudioSessionControl2> control2;
    ASSERT_EQ(control->QueryInterface(
                  kIidAudioSessionControl2,
                  reinterpret_cast<void**>(control2.ReleaseAndGetAddressOf())),
              S_OK);
    LPWSTR id = nullptr;
    EXPECT_EQ(control2->GetSessionInstanceIdentifier(&id), E_NOTIMPL);
    EXPECT_EQ(callbacks.references(), 1);
  });
}

// A subscription to the system's own Core Audio, with every endpoint
// choice: made, renewed and ended on the worker's kind of thread, it
// changes nothing the listings answer.
TEST(SystemCoreAudioTest, SubscriptionLeavesTheListingsAsTheyWere) {
  OnFreshThread([] {
    const ScopedApartment apartment;
    ASSERT_TRUE(apartment.joined());
    const auto probe = CreatePlatformProbe();
    for (const CaptureDevices devices :
         {CaptureDevices::kDefault, CaptureDevices::kAll}) {
      const auto before = ListSessionsOf(*probe, devices);
      ASSERT_TRUE(before.has_value());
      auto wake = std::make_shared<WakeHandle>([] {});

      auto subscription = probe->SubscribeToChanges(devices, wake);
      ASSERT_NE(subscription, nullptr);
      subscription->Renew();
      const auto during = ListSessionsOf(*probe, devices);
      wake->Clear();
      subscription.reset();
      const auto after = ListSessionsOf(*probe, devices);

      ASSERT_TRUE(during.has_value());
      ASSERT_TRUE(after.has_value());
      if (RunningUnderWine()) {
        EXPECT_TRUE(before->empty());
        EXPECT_TRUE(during->empty());
        EXPECT_TRUE(after->empty());
      }
    }
  });
}

// The same for the outputs' sessions and the subscription to them.
TEST(SystemCoreAudioTest, PlaybackSubscriptionLeavesTheListingAsItWas) {
  OnFreshThread([] {
    const ScopedApartment apartment;
    ASSERT_TRUE(apartment.joined());
    const auto probe = CreatePlatformProbe();
    const auto before = probe->ListPlaybackSessions();
    ASSERT_TRUE(before.has_value());
    auto wake = std::make_shared<WakeHandle>([] {});

    auto subscription = probe->SubscribeToPlaybackChanges(wake);
    ASSERT_NE(subscription, nullptr);
    subscription->Renew();
    const auto during = probe->ListPlaybackSessions();
    wake->Clear();
    subscription.reset();
    const auto after = probe->ListPlaybackSessions();

    ASSERT_TRUE(during.has_value());
    ASSERT_TRUE(after.has_value());
    if (RunningUnderWine()) {
      // Wine lists no sessions of any endpoint.
      EXPECT_TRUE(before->empty());
      EXPECT_TRUE(during->empty());
      EXPECT_TRUE(after->empty());
    }
  });
}

// What each timer saw: one entry per tick, the context it was called with
// and the thread it ran on.
struct TimerLog {
  std::vector<void*> contexts;
  std::vector<DWORD> threads;
};
TimerLog g_first_timer;
TimerLog g_second_timer;

// The procedure of both timers; each is armed with its own log as context.
void Record(void* context) {
  TimerLog* log = static_cast<TimerLog*>(context);
  log->contexts.push_back(context);
  log->threads.push_back(GetCurrentThreadId());
}

// Dispatches this thread's messages until `done` holds; false if it still
// does not after ten seconds.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

class PlatformTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first_timer = TimerLog();
    g_second_timer = TimerLog();
  }
};

TEST_F(PlatformTimerTest, FiresOnTheArmingThreadWithItsContext) {
  OnFreshThread([] {
    const PlatformTimerId id = ArmPlatformTimer(10, &Record, &g_first_timer);
    ASSERT_NE(id, 0u);

    ASSERT_TRUE(PumpUntil([] { return g_first_timer.contexts.size() >= 2; }));
    KillPlatformTimer(id);

    for (size_t i = 0; i < g_first_timer.contexts.size(); ++i) {
      EXPECT_EQ(g_first_timer.contexts[i], &g_first_timer);
      EXPECT_EQ(g_first_timer.threads[i], GetCurrentThreadId());
    }
  });
}

TEST_F(PlatformTimerTest, KilledTimerStopsWhileAnotherGoesOn) {
  OnFreshThread([] {
    const PlatformTimerId first = ArmPlatformTimer(10, &Record, &g_first_timer);
    const PlatformTimerId second =
        ArmPlatformTimer(10, &Record, &g_second_timer);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
    ASSERT_TRUE(PumpUntil([] {
      return !g_first_timer.contexts.empty() &&
             !g_second_timer.contexts.empty();
    }));

    KillPlatformTimer(first);
    const size_t first_ticks = g_first_timer.contexts.size();
    const size_t second_ticks = g_second_timer.contexts.size();
    // Three more ticks of a timer with the same period: the killed one
    // would have ticked meanwhile.
    ASSERT_TRUE(PumpUntil([second_ticks] {
      return g_second_timer.contexts.size() >= second_ticks + 3;
    }));
    KillPlatformTimer(second);

    EXPECT_EQ(g_first_timer.contexts.size(), first_ticks);
    for (void* context : g_second_timer.contexts) {
      EXPECT_EQ(context, &g_second_timer);
    }
  });
}

TEST_F(PlatformTimerTest, ANullProcedureIsRefused) {
  EXPECT_EQ(ArmPlatformTimer(10, nullptr, &g_first_timer), 0u);
}

TEST(PlatformProbeTest, IsTheCoreAudioProbe) {
  const auto probe = CreatePlatformProbe();

  EXPECT_NE(dynamic_cast<CoreAudioSessionProbe*>(probe.get()), nullptr);
}

}  // namespace
}  // namespace corvane
