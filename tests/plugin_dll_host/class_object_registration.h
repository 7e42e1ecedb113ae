#ifndef CORVANE_TESTS_PLUGIN_DLL_HOST_CLASS_OBJECT_REGISTRATION_H_
#define CORVANE_TESTS_PLUGIN_DLL_HOST_CLASS_OBJECT_REGISTRATION_H_

#include <windows.h>

#include <unknwn.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane_test {

// A class object registered for in-process use by the whole multithreaded
// apartment. The registration is made from a thread of its own that joins
// the apartment and stays in it until the class object is revoked: the
// apartment, and the registration with it, would otherwise end whenever the
// plugin's worker (between two runs of monitoring, for example) is the last
// thread to leave it.
class ClassObjectRegistration {
 public:
  // Returns once the class object is registered, or registration failed.
  ClassObjectRegistration(const CLSID& class_id, IClassFactory* factory);
  // Revokes the class object if Revoke has not.
  ~ClassObjectRegistration();

  ClassObjectRegistration(const ClassObjectRegistration&) = delete;
  ClassObjectRegistration& operator=(const ClassObjectRegistration&) = delete;

  // The result of joining the apartment and registering.
  HRESULT registered() const { return registered_; }

  // Revokes the class object, leaves the apartment and ends the thread.
  // Returns the result of the revocation (S_FALSE if nothing had been
  // registered, or it was revoked before).
  HRESULT Revoke();

 private:
  enum class Phase { kStarting, kRegistered, kRevokeRequested, kEnded };

  void Run(CLSID class_id, IClassFactory* factory);

  std::mutex mutex_;
  std::condition_variable phase_changed_;
  Phase phase_ = Phase::kStarting;
  HRESULT registered_ = E_PENDING;
  HRESULT revoked_ = S_FALSE;
  std::thread thread_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_HOST_CLASS_OBJECT_REGISTRATION_H_
