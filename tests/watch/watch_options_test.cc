/*
 * Checks how a list of command-line arguments becomes either a filled set of watch options or a
 * one-line error. Arguments that must be accepted go through a small helper that fails the test
 * with the parser's own message, so the checks can read the options directly. Arguments that must
 * be refused go to the parser itself, and the tests look for an empty result and a telling piece
 * of the error text. No state passes from one test to the next.
 */
#include "tools/corvane_watch/watch_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace watch {
namespace {

using ::testing::HasSubstr;

using Arguments = std::vector<std::string>;
using Additions = std::vector<std::pair<std::string, std::string>>;

// For arguments that must be accepted. A refusal is recorded as a failure with the parser's
// message, and default options are returned so that the caller's checks run on without reading an
// empty optional. The ASSERT macros would not compile here, because they return nothing from a
// function that has a value to return.
WatchOptions Parse(const Arguments& arguments) {
  ParsedOptions parsed = ParseWatchOptions(arguments);
  EXPECT_TRUE(parsed.options.has_value()) << parsed.error;
  return parsed.options.value_or(WatchOptions());
}

TEST(WatchOptionsTest, NoArgumentsWatchAtTheDefaultInterval) {
  const WatchOptions options = Parse({});
  EXPECT_EQ(options.mode, WatchMode::kWatch);
  EXPECT_FALSE(options.json);
  EXPECT_EQ(options.interval_seconds, 5);
  EXPECT_TRUE(options.linux_names);
  EXPECT_TRUE(options.additions.empty());
  EXPECT_FALSE(options.all_devices);
  // The delays are optionals, so this asks whether one was given at all. An explicit 0 would hold
  // a value and fail here.
  EXPECT_FALSE(options.start_delay_seconds);
  EXPECT_FALSE(options.end_grace_seconds);
  // Wake on change unless told otherwise.
  EXPECT_TRUE(options.wake);
  EXPECT_TRUE(options.removals.empty());
  EXPECT_FALSE(options.detect_camera);
}

TEST(WatchOptionsTest, MonitoringOptions) {
  // Mixes both ways of passing a value, and repeats --remove, which adds to the list in order
  // instead of replacing the earlier name.
  const WatchOptions options =
      Parse({"--all-devices", "--start-delay", "2.5", "--end-grace=20",
             "--wake", "--remove", "chrome.exe", "--remove=msedge.exe"});
  EXPECT_TRUE(options.all_devices);
  EXPECT_EQ(options.start_delay_seconds, 2.5);
  EXPECT_EQ(options.end_grace_seconds, 20.0);
  EXPECT_TRUE(options.wake);
  EXPECT_EQ(options.removals,
            (std::vector<std::string>{"chrome.exe", "msedge.exe"}));
  // Both ends of the range 0 to 3600 are accepted; -1 and 3600.5 are refused further down.
  EXPECT_EQ(Parse({"--start-delay", "0"}).start_delay_seconds, 0.0);
  EXPECT_EQ(Parse({"--end-grace", "3600"}).end_grace_seconds, 3600.0);
  EXPECT_EQ(Parse({"--sessions", "--all-devices"}).mode, WatchMode::kSessions);
  EXPECT_FALSE(Parse({"--no-wake"}).wake);
  // The arguments arrive already split, so the space in "Music App" belongs to the name.
  const WatchOptions calls =
      Parse({"--calls", "--ignore", "obs", "--ignore=Music App"});
  EXPECT_TRUE(calls.detect_calls);
  EXPECT_EQ(calls.ignored, (std::vector<std::string>{"obs", "Music App"}));
  EXPECT_FALSE(Parse({}).detect_calls);
  EXPECT_TRUE(Parse({"--camera"}).detect_camera);
  // Of two contradicting flags the later one wins, in either order.
  EXPECT_TRUE(Parse({"--no-wake", "--wake"}).wake);
  EXPECT_FALSE(Parse({"--wake", "--no-wake"}).wake);
}

// Every way of writing a number of seconds in range that the message
// promises, the exponent form included.
TEST(WatchOptionsTest, DelaysAsNumbers) {
  // 1e-400 is too small for a double and counts as 0, whereas the overlong 1e999 is refused among
  // the bad arguments. The other values, such as 2.5e-1 as 0.25, are exact in binary, so plain
  // equality is enough.
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"3", 3},      {"2.5", 2.5},  {".5", 0.5},      {"5.", 5},
      {"1e3", 1000}, {"1E3", 1000}, {"2.5e-1", 0.25}, {"3.6e+3", 3600},
      {"007", 7},    {"0.000", 0},  {"1e-400", 0},    {"36e2", 3600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse({"--start-delay", c.text}).start_delay_seconds, c.seconds)
        << c.text;
    EXPECT_EQ(Parse({"--end-grace=" + std::string(c.text)}).end_grace_seconds,
              c.seconds)
        << c.text;
  }
}

TEST(WatchOptionsTest, ValuesFollowAsNextArgumentOrAfterEquals) {
  // In --add=pacat=Recorder the first equals sign ends the option's name and the second parts NAME
  // from DISPLAY.
  for (const Arguments& arguments :
       {Arguments{"--interval", "7", "--add", "pacat=Recorder"},
        Arguments{"--interval=7", "--add=pacat=Recorder"}}) {
    const WatchOptions options = Parse(arguments);
    EXPECT_EQ(options.interval_seconds, 7) << arguments[0];
    EXPECT_EQ(options.additions, (Additions{{"pacat", "Recorder"}}))
        << arguments[0];
  }
}

TEST(WatchOptionsTest, AdditionsKeepTheirOrderAndSplitAtTheFirstEquals) {
  const WatchOptions options =
      Parse({"--add", "b=Second", "--add", "a=x=y", "--add", "b=Again"});
  // The additions are a list of pairs and not a map, so both entries for b survive. "a=x=y" gives
  // the name a and the display name x=y.
  EXPECT_EQ(options.additions,
            (Additions{{"b", "Second"}, {"a", "x=y"}, {"b", "Again"}}));
}

TEST(WatchOptionsTest, FlagsAndModes) {
  EXPECT_TRUE(Parse({"--json"}).json);
  EXPECT_FALSE(Parse({"--no-linux-names"}).linux_names);
  EXPECT_EQ(Parse({"--list", "--json"}).mode, WatchMode::kList);
  EXPECT_EQ(Parse({"--sessions"}).mode, WatchMode::kSessions);
  // The camera's holders are listed by the same mode.
  for (const Arguments& arguments : {Arguments{"--sessions", "--camera"},
                                     Arguments{"--camera", "--sessions"}}) {
    const WatchOptions options = Parse(arguments);
    EXPECT_EQ(options.mode, WatchMode::kSessions) << arguments[0];
    EXPECT_TRUE(options.detect_camera) << arguments[0];
  }
  // The interval's ends are inclusive: 1 and 86400 pass, while 0 and 86401 are refused below.
  EXPECT_EQ(Parse({"--interval", "1"}).interval_seconds, 1);
  EXPECT_EQ(Parse({"--interval", "86400"}).interval_seconds, 86400);
}

TEST(WatchOptionsTest, HelpWinsOverWhatFollowsIt) {
  // Parsing ends at the help option, so --bogus behind it is not reported. An unknown option in
  // front of it is still an error, which is why the last check calls the parser directly.
  EXPECT_EQ(Parse({"--json", "--help", "--bogus"}).mode, WatchMode::kHelp);
  EXPECT_EQ(Parse({"-h"}).mode, WatchMode::kHelp);
  EXPECT_FALSE(ParseWatchOptions({"--bogus", "--help"}).options);
}

TEST(WatchOptionsTest, BadArgumentsSayWhatIsWrong) {
  const struct {
    Arguments arguments;
    // A fragment that the message must contain. A well-formed number out of range, such as 1e4,
    // gets the range message just as a malformed one does. Forms that strtod would take, such as
    // inf, 0x10, +5 or a leading space, must be refused, and twenty nines must not wrap round into
    // the range.
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-j"}, "unknown option -j"},
      {{"watch"}, "unexpected argument \"watch\""},
      {{"--interval"}, "--interval needs a value"},
      {{"--add"}, "--add needs a value"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--interval", "0"}, "from 1 to 86400"},
      {{"--interval", "86401"}, "from 1 to 86400"},
      {{"--interval", "-3"}, "not \"-3\""},
      {{"--interval", "+3"}, "not \"+3\""},
      {{"--interval", "2s"}, "not \"2s\""},
      {{"--interval", "99999999999999999999"}, "from 1 to 86400"},
      {{"--interval="}, "not \"\""},
      {{"--add", "pacat"}, "NAME=DISPLAY"},
      {{"--add", "=Recorder"}, "NAME=DISPLAY"},
      {{"--add", "pacat="}, "NAME=DISPLAY"},
      {{"--add", " =Recorder"}, "NAME=DISPLAY"},
      {{"--add", "\t  =Recorder"}, "NAME=DISPLAY"},
      {{"--remove", ""}, "--remove needs a NAME"},
      {{"--remove", "  "}, "--remove needs a NAME"},
      {{"--remove"}, "--remove needs a value"},
      {{"--start-delay", "-1"}, "from 0 to 3600, not \"-1\""},
      {{"--start-delay", "3600.5"}, "from 0 to 3600"},
      {{"--end-grace", "1e4"}, "from 0 to 3600, not \"1e4\""},
      {{"--end-grace", "1e999"}, "not \"1e999\""},
      {{"--end-grace", "1e"}, "not \"1e\""},
      {{"--end-grace", "e3"}, "not \"e3\""},
      {{"--end-grace", "1e3.5"}, "not \"1e3.5\""},
      {{"--end-grace", "inf"}, "not \"inf\""},
      {{"--end-grace", "nan"}, "not \"nan\""},
      {{"--end-grace", "0x10"}, "not \"0x10\""},
      {{"--end-grace", "+5"}, "not \"+5\""},
      {{"--end-grace", " 5"}, "not \" 5\""},
      {{"--end-grace", "."}, "not \".\""},
      {{"--end-grace", "2.5.1"}, "not \"2.5.1\""},
      {{"--start-delay="}, "not \"\""},
      {{"--wake=yes"}, "--wake takes no value"},
      {{"--no-wake=1"}, "--no-wake takes no value"},
      {{"--calls=yes"}, "--calls takes no value"},
      {{"--camera=yes"}, "--camera takes no value"},
      {{"--list", "--camera", "--sessions"}, "cannot be combined"},
      {{"--ignore"}, "--ignore needs a value"},
      {{"--ignore", " "}, "--ignore needs a NAME"},
      {{"--list", "--sessions"}, "cannot be combined"},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = ParseWatchOptions(c.arguments);
    EXPECT_FALSE(parsed.options) << c.arguments[0];
    EXPECT_THAT(parsed.error, HasSubstr(c.error)) << c.arguments[0];
    // The error has to stay on one line, without a newline at its end either.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}

TEST(WatchOptionsTest, UsageNamesEveryOption) {
  // Options that take a value are looked up together with their placeholder, so the usage text
  // must show what to pass.
  for (const char* option :
       {"--interval N", "--add NAME=DISPLAY", "--no-linux-names", "--json",
        "--list", "--sessions", "--help", "-h", "--all-devices",
        "--start-delay SECONDS", "--end-grace SECONDS", "--no-wake", "--wake",
        "--calls", "--camera", "--ignore NAME", "--remove NAME", "--build-only",
        "--sessions --camera"}) {
    EXPECT_THAT(kUsage, HasSubstr(option));
  }
}

}  // namespace
}  // namespace watch
}  // namespace corvane
