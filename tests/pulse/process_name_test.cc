/*
 * Tests how the probe turns a pid into a program name. Pids without a live process must give an
 * empty name: 0, a reaped child, an unreaped one and the largest value. For live processes the
 * tests look up the test program itself and copies of sleep, which ExecutableNameTest puts into a
 * temporary directory under awkward file names and runs through ChildProcess.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "src/platform/pulse_audio_session_probe.h"
#include "tests/pulse/child_process.h"

namespace corvane_test {
namespace {

using corvane::PulseAudioSessionProbe;

TEST(ProcessNameTest, NoNameWithoutALiveProcess) {
  PulseAudioSessionProbe probe;
  EXPECT_EQ(probe.GetProcessName(0), u"");
  const pid_t ended = PidOfEndedProcess();
  ASSERT_GT(ended, 0);
  EXPECT_EQ(probe.GetProcessName(static_cast<uint32_t>(ended)), u"");
  // Converted to a signed 32-bit pid, this value would be -1.
  EXPECT_EQ(probe.GetProcessName(UINT32_MAX), u"");
}

TEST(ProcessNameTest, NoNameForAProcessThatHasEndedButIsNotReaped) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  siginfo_t info;
  // WNOWAIT waits for the end but leaves the child a zombie, so its pid stays taken until the
  // waitpid below.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);

  EXPECT_EQ(PulseAudioSessionProbe().GetProcessName(static_cast<uint32_t>(pid)),
            u"");
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST(ProcessNameTest, OwnProcessIsTheTestProgram) {
  // Ties the test to the file name of its own binary: renaming the binary means changing this
  // string.
  EXPECT_EQ(
      PulseAudioSessionProbe().GetProcessName(static_cast<uint32_t>(getpid())),
      u"pulse_tests");
}

// Copies of `sleep` under chosen names, so the names are known.
struct ExecutableCase {
  const char* test_name;
  std::string file_name;
  bool deleted_while_running;
  std::u16string expected;
};

void PrintTo(const ExecutableCase& test_case, std::ostream* os) {
  *os << test_case.test_name;
}

class ExecutableNameTest : public ::testing::TestWithParam<ExecutableCase> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/corvane-name-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    // Ends the running copy before its directory is removed.
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  static std::filesystem::path FindSleep() {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
      if (std::filesystem::exists(candidate)) {
        return candidate;
      }
    }
    return {};
  }

  std::string directory_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_P(ExecutableNameTest, NameIsTheExecutablesBaseName) {
  const std::filesystem::path sleep = FindSleep();
  ASSERT_FALSE(sleep.empty()) << "no sleep program";
  const std::filesystem::path copy =
      std::filesystem::path(directory_) / GetParam().file_name;
  std::filesystem::copy_file(sleep, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  std::string error;
  // Start returns after exec, so the lookup cannot see the test's own name. Sixty seconds is meant
  // to outlast the test; TearDown ends the program sooner.
  child_ = ChildProcess::Start({copy.string(), "60"}, "", &error);
  ASSERT_NE(child_, nullptr) << error;
  // Linux then adds " (deleted)" to the target of /proc/<pid>/exe. The last two cases use a file
  // whose real name ends that way, which must be kept whether or not the file is gone.
  if (GetParam().deleted_while_running) {
    std::filesystem::remove(copy);
  }

  EXPECT_EQ(PulseAudioSessionProbe().GetProcessName(
                static_cast<uint32_t>(child_->pid())),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ExecutableNameTest,
    ::testing::Values(
        ExecutableCase{"Plain", "nap", false, u"nap"},
        ExecutableCase{"WithExtension", "Zoom.exe", false, u"Zoom.exe"},
        ExecutableCase{"Spaces", "my nap", false, u"my nap"},
        ExecutableCase{"Utf8", "grabaci\xC3\xB3n", false, u"grabaci\u00F3n"},
        ExecutableCase{"NotUtf8", "nap\xFF", false, u"nap\uFFFD"},
        ExecutableCase{"DeletedWhileRunning", "nap", true, u"nap"},
        ExecutableCase{"NamedLikeDeleted", "nap (deleted)", false,
                       u"nap (deleted)"},
        ExecutableCase{"NamedLikeDeletedAndDeleted", "nap (deleted)", true,
                       u"nap (deleted)"}),
    [](const ::testing::TestParamInfo<ExecutableCase>& info) {
      // The file names cannot serve here, because gtest allows only letters, digits and
      // underscores in test names.
      return std::string(info.param.test_name);
    });

}  // namespace
}  // namespace corvane_test
