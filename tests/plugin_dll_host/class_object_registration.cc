/*
 * Runs a COM registration and its revocation on one thread, steered by phase_ under mutex_. The
 * constructor waits until Run has left kStarting, and Revoke sets kRevokeRequested, wakes Run and
 * joins it. The results pass back through registered_ and revoked_.
 */
#include "tests/plugin_dll_host/class_object_registration.h"

#include <objbase.h>

#include <chrono>

#include "tests/plugin_dll/watchdog.h"

namespace corvane_test {

namespace {

constexpr std::chrono::seconds kPromptly{10};

}  // namespace

ClassObjectRegistration::ClassObjectRegistration(const CLSID& class_id,
                                                 IClassFactory* factory)
    : thread_([this, class_id, factory] { Run(class_id, factory); }) {
  Watchdog watchdog(kPromptly, "registering the class object");
  std::unique_lock<std::mutex> lock(mutex_);
  // Because Revoke can only follow this wait, Run's kRegistered cannot overwrite a
  // kRevokeRequested.
  phase_changed_.wait(lock, [this] { return phase_ != Phase::kStarting; });
}

ClassObjectRegistration::~ClassObjectRegistration() {
  Revoke();
}

HRESULT ClassObjectRegistration::Revoke() {
  // The thread was joined before, so the destructor does nothing more after an explicit Revoke.
  if (!thread_.joinable()) {
    return S_FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::kRevokeRequested;
  }
  phase_changed_.notify_all();
  {
    Watchdog watchdog(kPromptly, "revoking the class object");
    thread_.join();
  }
  // Needs no lock, since the join ended the thread that writes it.
  return revoked_;
}

void ClassObjectRegistration::Run(CLSID class_id, IClassFactory* factory) {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // If joining the apartment fails, that result is what registered() reports.
  HRESULT registered = joined;
  DWORD cookie = 0;
  if (SUCCEEDED(joined)) {
    registered = CoRegisterClassObject(class_id, factory, CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    registered_ = registered;
    phase_ = Phase::kRegistered;
    phase_changed_.notify_all();
    // Kept in the apartment for as long as the test runs; the owner always
    // asks for the end, from Revoke or its destructor.
    phase_changed_.wait(lock,
                        [this] { return phase_ == Phase::kRevokeRequested; });
  }
  HRESULT revoked = S_FALSE;
  if (SUCCEEDED(registered)) {
    revoked = CoRevokeClassObject(cookie);
  }
  // Only a successful CoInitializeEx may be balanced, and only after the revocation, which needs
  // the apartment.
  if (SUCCEEDED(joined)) {
    CoUninitialize();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  revoked_ = revoked;
  phase_ = Phase::kEnded;
}

}  // namespace corvane_test
