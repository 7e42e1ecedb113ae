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
    // The snapshot covers the threads of the whole system, whatever process id it is given.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ids.insert(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return ids;
}

// Whether `thread` began in this program's own image (see NewThreads). A
// thread whose start cannot be read is counted.
bool StartsInThisProgram(HANDLE thread) {
  using QueryInformationThread =
      LONG(WINAPI*)(HANDLE, int /*class*/, PVOID, ULONG, PULONG);
  // ThreadQuerySetWin32StartAddress: the start routine given to CreateThread.
  constexpr int kStartAddressClass = 9;
  static const auto query = reinterpret_cast<QueryInformationThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationThread")));
  PVOID start = nullptr;
  if (query == nullptr ||
      query(thread, kStartAddressClass, &start, sizeof(start), nullptr) < 0) {
    return false;
  }
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &module) &&
         module == GetModuleHandleW(nullptr);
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
    HANDLE handle =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id);
    if (handle == nullptr) {
      continue;
    }
    if (StartsInThisProgram(handle)) {
      CloseHandle(handle);
      continue;
    }
    handles_.push_back(handle);
    captured_.insert(id);
  }
  return handles_.size();
}

bool NewThreads::AllEnded() const {
  for (HANDLE handle : handles_) {
    // A zero timeout only polls: a thread's handle is signaled once it has ended.
    if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

bool NewThreads::WaitUntilAllEnded(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (HANDLE handle : handles_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD wait =
        left.count() > 0 ? static_cast<DWORD>(left.count()) : DWORD{0};
    if (WaitForSingleObject(handle, wait) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

}  // namespace corvane_test
