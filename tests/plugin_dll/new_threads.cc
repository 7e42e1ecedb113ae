#include "plugin_dll/new_threads.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>

namespace corvane_test {

namespace {

std::set<DWORD> LiveThreadIds() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return ids;
  }
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ids.insert(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return ids;
}

}  // namespace

NewThreads::NewThreads() : baseline_(LiveThreadIds()) {}

NewThreads::~NewThreads() {
  for (HANDLE handle : handles_) {
    CloseHandle(handle);
  }
}

std::size_t NewThreads::Capture() {
  for (DWORD id : LiveThreadIds()) {
    if (baseline_.count(id) || captured_.count(id)) {
      continue;
    }
    // A thread that ended between the snapshot and here cannot be opened
    // and needs no watching.
    if (HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, id)) {
      handles_.push_back(handle);
      captured_.insert(id);
    }
  }
  return handles_.size();
}

bool NewThreads::EndWithin(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (HANDLE handle : handles_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(handle, static_cast<DWORD>(std::max<int64_t>(
                                        left.count(), 0))) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

bool NewThreads::AllEnded() const {
  for (HANDLE handle : handles_) {
    if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane_test
