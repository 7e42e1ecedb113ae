#ifndef CORVANE_TESTS_PLUGIN_DLL_HOST_MEETING_APP_PROCESSES_H_
#define CORVANE_TESTS_PLUGIN_DLL_HOST_MEETING_APP_PROCESSES_H_

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace corvane_test {

// Running processes whose executables carry the names of meeting apps, so
// that the plugin names them through the real process queries. Each is a
// copy of the waiting program built beside this test, placed in a folder of
// its own under the temp directory. All of them belong to a job that kills
// them when its last handle closes, so even a test program that dies leaves
// none behind; the destructor ends them, waits for them and removes the
// copies.
class MeetingAppProcesses {
 public:
  MeetingAppProcesses();
  ~MeetingAppProcesses();

  MeetingAppProcesses(const MeetingAppProcesses&) = delete;
  MeetingAppProcesses& operator=(const MeetingAppProcesses&) = delete;

  // Starts one more process named `image_name` (for example L"Zoom.exe")
  // and returns its id; 0, with a test failure, if it cannot be started.
  DWORD Start(const std::wstring& image_name);

 private:
  bool CopyAs(const std::wstring& image_name);
  void EndAll();

  HANDLE job_ = nullptr;
  std::wstring folder_;
  std::set<std::wstring> copies_;
  std::vector<HANDLE> processes_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_PLUGIN_DLL_HOST_MEETING_APP_PROCESSES_H_
