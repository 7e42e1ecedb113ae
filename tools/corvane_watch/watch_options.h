#ifndef CORVANE_TOOLS_CORVANE_WATCH_WATCH_OPTIONS_H_
#define CORVANE_TOOLS_CORVANE_WATCH_WATCH_OPTIONS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace watch {

// The text that --help prints.
extern const char kUsage[];

inline constexpr int kDefaultIntervalSeconds = 5;
inline constexpr int kMaximumIntervalSeconds = 86400;
inline constexpr double kMaximumDelaySeconds = 3600;

enum class WatchMode {
  kWatch,     // print events until stopped
  kList,      // print the known apps and exit
  kSessions,  // print the capture sessions (with --camera: the camera
              // holders) now and exit
  kHelp,
};

struct WatchOptions {
  WatchMode mode = WatchMode::kWatch;
  bool json = false;
  int interval_seconds = kDefaultIntervalSeconds;
  bool linux_names = true;
  // Every microphone rather than the default one.
  bool all_devices = false;
  std::optional<double> start_delay_seconds;
  std::optional<double> end_grace_seconds;
  // Look as soon as the audio system reports a change, unless --no-wake.
  bool wake = true;
  // NAME=DISPLAY pairs of --add, in the order given.
  std::vector<std::pair<std::string, std::string>> additions;
  // NAMEs of --remove, in the order given; applied after the additions.
  std::vector<std::string> removals;
  // --calls: also a call in any program that records and plays.
  bool detect_calls = false;
  // NAMEs of --ignore, in the order given: never reported.
  std::vector<std::string> ignored;
  // --camera: also who uses a camera; --sessions lists its holders then.
  bool detect_camera = false;
};

struct ParsedOptions {
  std::optional<WatchOptions> options;  // empty when `error` says why
  std::string error;                    // one line
};

// Parses the arguments after the program name. The first bad argument ends
// the parse; a --help before it wins.
ParsedOptions ParseWatchOptions(const std::vector<std::string>& arguments);

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_WATCH_OPTIONS_H_
