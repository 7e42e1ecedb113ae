#ifndef CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_
#define CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_

#include <windows.h>

#include <chrono>
#include <set>
#include <vector>

namespace corvane_test {

// The threads of this process that began after the object was made, held
// open so that their end can be seen even after the system has forgotten
// their ids.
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

  // Whether every thread held ends within `limit`: a stop of the plugin
  // returns without waiting for its threads, which end by themselves just
  // after.
  bool EndWithin(std::chrono::milliseconds limit) const;

 private:
  std::set<DWORD> baseline_;
  std::set<DWORD> captured_;
  std::vector<HANDLE> handles_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_NEW_THREADS_H_
