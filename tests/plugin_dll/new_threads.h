#ifndef CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_
#define CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_

#include <windows.h>

#include <chrono>
#include <set>
#include <vector>

namespace corvane_test {

// The threads of this process that began after the object was made, held
// open so that their end can be seen even after the system has forgotten
// their ids. GoogleTest's own watcher threads are left out: it starts one
// (with CreateThread, so that it begins in this program's image) for each
// thread that first uses its per-thread state, and it lasts as long as that
// thread, the main thread's for the whole run. Every other thread, of this
// program or of a DLL, std::thread's among them, begins in the C runtime's
// thread entry.
class NewThreads {
 public:
  NewThreads();
  ~NewThreads();

  NewThreads(const NewThreads&) = delete;
  NewThreads& operator=(const NewThreads&) = delete;

  // Takes hold of every thread alive now that was not alive at
  // construction; returns how many are held in all.
  std::size_t Capture();

  // Whether every thread held has ended.
  bool AllEnded() const;

  // Waits until every thread held has ended; false if one is still running
  // after `timeout`. A stop or a destruction of the plugin does not wait for
  // its worker, which ends by itself a moment later.
  bool WaitUntilAllEnded(std::chrono::milliseconds timeout) const;

 private:
  std::set<DWORD> baseline_;
  std::set<DWORD> captured_;
  std::vector<HANDLE> handles_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_
