/*
 * Checks how CoreAudioSessionProbe::GetProcessName turns a process id into a file name, using
 * scripted open, query and close functions in place of the system's. A test sets the answers in
 * the shared g_process, calls the probe, then reads back from the same object what the functions
 * were called with. Because that state is global, the fixture replaces it before each test, and
 * tests that loop over cases replace it again per case. The last two tests use a
 * default-constructed probe and real process ids instead.
 */
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/platform/core_audio_session_probe.h"

namespace corvane {
namespace {

// The scripted process functions are plain functions, as the system's are,
// so they share this state. Each test resets it.
struct ScriptedProcess {
  // Answers chosen by the test before the call; the scripted functions only read them.
  bool opens = true;
  bool query_succeeds = true;
  bool leaves_path_unterminated = false;
  std::wstring image_path;

  // What the calls recorded. open_inherit and query_flags start at values other than the expected
  // FALSE and 0, so a call that never happened cannot pass for a correct one.
  int open_calls = 0;
  DWORD open_access = 0;
  BOOL open_inherit = TRUE;
  DWORD open_process_id = 0;
  int query_calls = 0;
  HANDLE query_handle = nullptr;
  DWORD query_flags = 0xFFFFFFFF;
  DWORD query_size = 0;
  int close_calls = 0;
  HANDLE closed_handle = nullptr;
};

ScriptedProcess g_process;

// Any non-null value will do: the scripted functions never dereference it.
HANDLE const kProcessHandle = reinterpret_cast<HANDLE>(0x4242);

HANDLE WINAPI ScriptedOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  ++g_process.open_calls;
  g_process.open_access = access;
  g_process.open_inherit = inherit;
  g_process.open_process_id = pid;
  return g_process.opens ? kProcessHandle : nullptr;
}

// Behaves as the system does: the path and its NUL must fit the buffer, and
// on success the size becomes the path's length without the NUL.
BOOL WINAPI ScriptedQueryFullProcessImageName(HANDLE process,
                                              DWORD flags,
                                              LPWSTR buffer,
                                              PDWORD size) {
  ++g_process.query_calls;
  g_process.query_handle = process;
  g_process.query_flags = flags;
  // Must be read before the success path overwrites *size with the path's length; here it is still
  // the capacity offered.
  g_process.query_size = *size;
  if (!g_process.query_succeeds) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Reports success with every unit filled and *size left at the full capacity, so the buffer
  // holds no NUL.
  if (g_process.leaves_path_unterminated) {
    std::wmemset(buffer, L'x', *size);
    return TRUE;
  }
  if (g_process.image_path.size() + 1 > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(buffer, g_process.image_path.c_str(),
               g_process.image_path.size() + 1);
  *size = static_cast<DWORD>(g_process.image_path.size());
  return TRUE;
}

BOOL WINAPI ScriptedCloseHandle(HANDLE handle) {
  ++g_process.close_calls;
  g_process.closed_handle = handle;
  return TRUE;
}

// The enumerator factory always fails, so these tests get their names without any audio device.
CoreAudioSessionProbe ScriptedProbe() {
  CoreAudioSessionProbe::ProcessFunctions functions;
  functions.open_process = &ScriptedOpenProcess;
  functions.query_full_process_image_name = &ScriptedQueryFullProcessImageName;
  functions.close_handle = &ScriptedCloseHandle;
  return CoreAudioSessionProbe(
      [](IMMDeviceEnumerator** enumerator) {
        *enumerator = nullptr;
        return E_FAIL;
      },
      functions);
}

class ProcessNameTest : public ::testing::Test {
 protected:
  void SetUp() override { g_process = ScriptedProcess(); }

  // The handle that was opened is closed exactly once.
  void ExpectClosedOnce() {
    // The count catches both a leaked handle and a double close; the comparison catches closing
    // some other value.
    EXPECT_EQ(g_process.close_calls, 1);
    EXPECT_EQ(g_process.closed_handle, kProcessHandle);
  }
};

struct PathCase {
  const wchar_t* path;
  const char16_t* expected;
};

TEST_F(ProcessNameTest, TakesTheTextAfterTheLastBackslash) {
  const PathCase cases[] = {
      {L"C:\\Program Files\\Zoom\\bin\\Zoom.exe", u"Zoom.exe"},
      {L"\\\\?\\C:\\Apps\\Teams.exe", u"Teams.exe"},
      {L"C:\\Zoom.exe", u"Zoom.exe"},
      {L"\\Zoom.exe", u"Zoom.exe"},
      {L"C:\\Users\\Zo\u00eb\\\u4f1a\u8bae.exe", u"\u4f1a\u8bae.exe"},
      {L"C:\\Apps\\\U0001F3A4.exe", u"\U0001F3A4.exe"},
      // Forward slashes are part of the name, not separators.
      {L"C:\\Apps/Zoom/Zoom.exe", u"Apps/Zoom/Zoom.exe"},
      {L"C:/Program Files/Zoom/Zoom.exe", u""},
      {L"Zoom.exe", u""},
      {L"C:\\Program Files\\Zoom\\", u""},
      {L"", u""},
  };
  for (const PathCase& test_case : cases) {
    SCOPED_TRACE(::testing::Message() << "path " << test_case.path);
    // SetUp runs once for the whole test, so without this reset close_calls would reach 2 in the
    // second case.
    g_process = ScriptedProcess();
    g_process.image_path = test_case.path;

    EXPECT_EQ(ScriptedProbe().GetProcessName(4711), test_case.expected);
    ExpectClosedOnce();
  }
}

TEST_F(ProcessNameTest, AsksForLimitedQueryAccessAndTheWin32PathForm) {
  g_process.image_path = L"C:\\Zoom\\Zoom.exe";

  ScriptedProbe().GetProcessName(4711);

  EXPECT_EQ(g_process.open_calls, 1);
  EXPECT_EQ(g_process.open_access,
            static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION));
  EXPECT_EQ(g_process.open_inherit, FALSE);
  EXPECT_EQ(g_process.open_process_id, 4711u);
  EXPECT_EQ(g_process.query_calls, 1);
  EXPECT_EQ(g_process.query_handle, kProcessHandle);
  EXPECT_EQ(g_process.query_flags, 0u);
  // The longest path Windows allows and its NUL.
  EXPECT_EQ(g_process.query_size, 32768u);
}

TEST_F(ProcessNameTest, APathThatFillsTheBufferWithItsNulStillFits) {
  const std::wstring directory = L"C:\\";
  // MAX_PATH is 260, so the name has 260 - 1 - 3 = 256 units and the path 259, or 260 with its
  // NUL.
  const std::wstring name(MAX_PATH - 1 - directory.size(), L'a');
  g_process.image_path = directory + name;

  EXPECT_EQ(ScriptedProbe().GetProcessName(4711),
            Utf16String(name.begin(), name.end()));
  ExpectClosedOnce();
}

// Paths beyond MAX_PATH (a deep folder, a long user name, the "\\?\" form)
// are named, up to the longest path Windows allows: 32,767 units.
TEST_F(ProcessNameTest, PathsLongerThanMaxPathAreNamedUpToTheLongest) {
  const std::wstring directory = L"\\\\?\\C:\\";
  // The prefix takes 7 units, so the longest case has a name of 32760 units and, with its NUL,
  // needs exactly the 32768 units offered.
  for (const size_t length :
       {size_t{MAX_PATH}, size_t{MAX_PATH} + 1, size_t{1000}, size_t{32767}}) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    g_process = ScriptedProcess();
    const std::wstring name(length - directory.size(), L'a');
    g_process.image_path = directory + name;

    EXPECT_EQ(ScriptedProbe().GetProcessName(4711),
              Utf16String(name.begin(), name.end()));
    ExpectClosedOnce();
  }
}

TEST_F(ProcessNameTest, APathOneUnitLongerThanTheLongestIsRefused) {
  const std::wstring directory = L"C:\\";
  // With its NUL this path needs 32769 units against 32768 offered, so the scripted query fails
  // with ERROR_INSUFFICIENT_BUFFER.
  g_process.image_path =
      directory + std::wstring(32768 - directory.size(), L'a');

  EXPECT_EQ(ScriptedProbe().GetProcessName(4711), u"");
  ExpectClosedOnce();
}

TEST_F(ProcessNameTest, NoHandleGivesEmptyAndNothingToClose) {
  g_process.opens = false;

  EXPECT_EQ(ScriptedProbe().GetProcessName(4711), u"");
  EXPECT_EQ(g_process.query_calls, 0);
  EXPECT_EQ(g_process.close_calls, 0);
}

TEST_F(ProcessNameTest, FailedQueryGivesEmptyAndClosesTheHandle) {
  // The handle is already open when the query fails, so the failure path has to close it too.
  g_process.query_succeeds = false;

  EXPECT_EQ(ScriptedProbe().GetProcessName(4711), u"");
  ExpectClosedOnce();
}

TEST_F(ProcessNameTest, AnUnterminatedBufferIsNotTakenForAPath) {
  // A TRUE from the query is not enough here: the reported size equals the capacity, which leaves
  // no room for a NUL.
  g_process.leaves_path_unterminated = true;

  EXPECT_EQ(ScriptedProbe().GetProcessName(4711), u"");
  ExpectClosedOnce();
}

TEST(SystemProcessNameTest, NamesThisTestProgram) {
  // The expected name is that of the running executable, so renaming the test binary means
  // changing it here.
  CoreAudioSessionProbe probe;

  EXPECT_EQ(probe.GetProcessName(GetCurrentProcessId()),
            u"platform_win_tests.exe");
}

TEST(SystemProcessNameTest, AProcessThatDoesNotExistHasNoName) {
  // Process ids are multiples of four handed out from the bottom; this one
  // is never reached.
  const DWORD unused_process_id = std::numeric_limits<DWORD>::max() - 3;
  // Confirms the premise first: if 4294967292 could be opened, an empty name below would no longer
  // show how a missing process is handled.
  ASSERT_EQ(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, unused_process_id),
      nullptr);

  EXPECT_EQ(CoreAudioSessionProbe().GetProcessName(unused_process_id), u"");
}

}  // namespace
}  // namespace corvane
