/*
 * Runs copies of one waiting program under image names chosen by the caller. Start copies the
 * program into a private temp folder, launches it suspended, places it in a kill-on-close job and
 * then resumes it. Process handles collect in processes_ until EndAll terminates and closes them,
 * which the destructor does before it removes the copies and the folder.
 */
#include "tests/plugin_dll_host/meeting_app_processes.h"

#include <gtest/gtest.h>

#include "tests/plugin_dll_host/program_folder.h"

namespace corvane_test {

namespace {

constexpr wchar_t kWaitingProgram[] = L"plugin_dll_host_waiting_app.exe";

// A process that does not end this long after being terminated is reported,
// not waited for further.
constexpr DWORD kEndDeadlineMs = 10000;

// A folder that did not exist before, so that neither a parallel run nor
// what a killed run left behind shares the copies.
std::wstring NewTempFolder() {
  wchar_t temp[MAX_PATH];
  const DWORD size = GetTempPathW(MAX_PATH, temp);
  // On success the size excludes the terminating null; a larger value is the buffer size needed,
  // and temp then holds no usable path.
  if (size == 0 || size >= MAX_PATH) {
    return std::wstring();
  }
  const std::wstring base = std::wstring(temp, size) +
                            L"corvane-meeting-apps-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = base + std::to_wstring(attempt);
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      return folder + L"\\";
    }
    // Only a name already taken is worth another number: if the one ending in 0 exists, 1 is
    // tried. Other errors would repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return std::wstring();
}

HANDLE NewKillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // Windows ends the job's processes when its last handle closes, even if this process dies
  // without running the destructor.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

MeetingAppProcesses::MeetingAppProcesses()
    : job_(NewKillOnCloseJob()), folder_(NewTempFolder()) {
  EXPECT_NE(job_, nullptr) << "no job object: " << GetLastError();
  EXPECT_FALSE(folder_.empty()) << "no temp folder: " << GetLastError();
}

MeetingAppProcesses::~MeetingAppProcesses() {
  // Must come first: Windows refuses to delete the image of a running process, and
  // RemoveDirectoryW needs an empty folder.
  EndAll();
  if (job_ != nullptr) {
    CloseHandle(job_);
  }
  for (const std::wstring& copy : copies_) {
    EXPECT_TRUE(DeleteFileW((folder_ + copy).c_str()))
        << "copy left behind: " << GetLastError();
  }
  if (!folder_.empty()) {
    EXPECT_TRUE(RemoveDirectoryW(folder_.c_str()))
        << "temp folder left behind: " << GetLastError();
  }
}

bool MeetingAppProcesses::CopyAs(const std::wstring& image_name) {
  // A second Start with the same name reuses the file, since CopyFileW is told to fail if the
  // target exists.
  if (copies_.count(image_name) != 0) {
    return true;
  }
  const std::wstring source = ProgramFolder() + kWaitingProgram;
  if (!CopyFileW(source.c_str(), (folder_ + image_name).c_str(), TRUE)) {
    ADD_FAILURE() << "cannot copy the waiting program: " << GetLastError();
    return false;
  }
  copies_.insert(image_name);
  return true;
}

// Returns the process ID, or 0 on failure.
DWORD MeetingAppProcesses::Start(const std::wstring& image_name) {
  if (job_ == nullptr || folder_.empty() || !CopyAs(image_name)) {
    return 0;
  }
  const std::wstring path = folder_ + image_name;
  // CreateProcessW may write to this buffer, so it cannot be const. The quotes keep a path with
  // spaces as one argument.
  std::wstring command_line = L"\"" + path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Suspended until it is in the job, so that it cannot outlive the job
  // even for an instant.
  if (!CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot start a process: " << GetLastError();
    return 0;
  }
  // Stored before the job assignment, so that EndAll also ends a process that stayed suspended or
  // outside the job.
  processes_.push_back(info.hProcess);
  const bool in_job = AssignProcessToJobObject(job_, info.hProcess);
  const DWORD assign_error = GetLastError();
  const bool resumed = in_job && ResumeThread(info.hThread) != DWORD(-1);
  CloseHandle(info.hThread);
  if (!in_job) {
    ADD_FAILURE() << "cannot put the process in the job: " << assign_error;
    return 0;
  }
  if (!resumed) {
    ADD_FAILURE() << "cannot resume the process: " << GetLastError();
    return 0;
  }
  return info.dwProcessId;
}

void MeetingAppProcesses::EndAll() {
  for (HANDLE process : processes_) {
    TerminateProcess(process, 0);
  }
  // TerminateProcess returns before the process is gone, hence the wait. Terminating all of them
  // first lets them shut down in parallel.
  for (HANDLE process : processes_) {
    EXPECT_EQ(WaitForSingleObject(process, kEndDeadlineMs), WAIT_OBJECT_0)
        << "a meeting app process did not end";
    CloseHandle(process);
  }
  // Lets EndAll run again, as in the destructor, without touching closed handles.
  processes_.clear();
}

}  // namespace corvane_test
