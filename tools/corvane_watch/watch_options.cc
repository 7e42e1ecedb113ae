/*
 * Turns the command line into a WatchOptions, or into one line of error text, and holds the help
 * text that describes it. ParseWatchOptions walks the arguments once from left to right, splits
 * each into a name and an optional value, and hands numbers to ParseInterval or ParseDelay and
 * names to IsBlank. The first bad argument ends the walk through Failure, so a caller gets either
 * a message or the options, not a half-read mix. The choice between listing apps and listing
 * sessions is settled after the walk, because it depends on the arguments together. Nothing here
 * prints or touches the system.
 */
#include "tools/corvane_watch/watch_options.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace corvane {
namespace watch {

// A raw string, so quotes and backslashes stand as they are, but a closing parenthesis directly
// followed by a double quote would end it early. The ranges are written out as plain numbers here,
// so they have to be changed along with the constants that the parsers check.
const char kUsage[] =
    R"(usage: corvane-watch [--json] [--interval N] [--all-devices]
                     [--start-delay SECONDS] [--end-grace SECONDS]
                     [--no-wake | --wake]
                     [--calls] [--camera] [--ignore NAME]...
                     [--add NAME=DISPLAY]... [--remove NAME]...
                     [--no-linux-names] [--list | --sessions | --help]

Loads the Corvane plugin the way an app's runner does and prints each
meeting event as it happens, until Ctrl-C or SIGTERM. A meeting app is
known by the image name of a process that records from the default
microphone, or from any microphone with --all-devices (on Linux: the
default source of the PulseAudio or PipeWire server, or every source that
is not the monitor of an output).

  --interval N        seconds between looks at the recording processes,
                      1 to 86400 (default 5)
  --all-devices       watch every microphone, not only the default one
  --start-delay SECONDS
                      report a start only once the app has recorded this
                      long, 0 to 3600 (default 0)
  --end-grace SECONDS report an end only once the app has been silent this
                      long, 0 to 3600 (default 0)
  --no-wake           look only every --interval seconds; by default it
                      also looks as soon as the audio system reports a
                      change, which notices a meeting at once and costs
                      almost nothing while nothing changes
  --wake              look at each change (the default); of --wake and
                      --no-wake, the last one given wins
  --calls             also report a call in a program that is not a known
                      meeting app, while it both records and plays (its
                      events say twoWayAudio), and count a browser only
                      while it also plays
  --camera            also report who uses a camera: every program that
                      holds one, a meeting app or not (under the known
                      app's name when it is one, else under its own), as
                      "camera on" and "camera off" lines; with --sessions,
                      list who holds a camera instead of the recording
                      sessions
  --ignore NAME       never report the image name NAME, by any rule, the
                      camera's included (repeatable)
  --add NAME=DISPLAY  also count the image name NAME, exactly as --sessions
                      shows it, as the meeting app DISPLAY (repeatable)
  --remove NAME       stop counting the image name NAME as a meeting app
                      (repeatable; after the defaults and --add)
  --no-linux-names    ignored, for older scripts: on Linux the plugin's own
                      table holds the Linux image names (zoom, chrome, ...)
  --json              print JSON: an object a line for events and --list,
                      one array for --sessions (below)
  --list              print the known meeting apps and exit
  --sessions          print the recording sessions now (of every microphone
                      with --all-devices), each with the app that the watch
                      reports for it under the same --add, --remove,
                      --calls and --ignore while it records, and exit; with
                      --camera, who holds a camera now instead, each with
                      the app that the watch reports for it under the same
                      --add, --remove and --ignore
  -h, --help          print this text and exit

Lines printed (plain, then with --json):
  events      2024-05-01T09:30:00Z started Zoom (zoom)
              {"type":"meeting_started","appBundleId":"zoom",
               "appDisplayName":"Zoom","timestamp":1714555800}
              type "meeting_started" or "meeting_ended"; timestamp in
              whole seconds since 1970-01-01 UTC; a call found with
              --calls ends its line with twoWayAudio, and its JSON has
              "detectedBy":"twoWayAudio"
  --camera    2024-05-01T09:30:02Z camera on Zoom (zoom)
              {"type":"camera_started","appBundleId":"zoom",
               "appDisplayName":"Zoom","timestamp":1714555802}
              type "camera_started" (camera on) or "camera_ended" (camera
              off), among the meeting events
  --list      one app per line: image name, display name
              {"bundleId":"zoom","displayName":"Zoom"}
  --sessions  a heading, then one session per line: pid, state, image
              name, whether it also plays audio, the app it counts as
              [{"pid":4242,"state":"active","processName":"zoom",
               "appBundleId":"zoom","appDisplayName":"Zoom",
               "playsAudio":true}]
              one JSON array, an object a line, [] when nothing records;
              state "active", "inactive" or "expired"; pid and processName
              null when they cannot be told; the app fields null when it
              counts as none; a call found with --calls ends its line
              with twoWayAudio, and its JSON has "detectedBy":"twoWayAudio"
  --sessions --camera
              a heading, then one line per program and camera it holds:
              pid, image name, device, the app it counts as
              [{"pid":4242,"processName":"zoom","device":"/dev/video0",
               "appBundleId":"zoom","appDisplayName":"Zoom"}]
              one JSON array, an object a line, [] when nobody holds one;
              pid and device null where the system does not say (always
              on Windows, whose record names apps), processName null when
              it cannot be read; the app fields null when it counts as
              none (no name, an --ignore name, or this program)

Every line of JSON is UTF-8: bytes of a name that are not become U+FFFD.

Messages go to standard error, among them one when the audio service
cannot be reached (watching goes on, and the first time it says whether a
server is there and silent, or else where to get one) and one when it can
be, each with the time of the pass that found it, as events have theirs.
The banner names the options that change what is watched, the ignored
names among them.

Exit status: 0 on success and after Ctrl-C or SIGTERM; 1 when the plugin
refuses a request, --sessions cannot reach the audio service or
--sessions --camera cannot tell who holds a camera; 2 for a bad option.

From Corvane's repository, `bash scripts/watch.sh OPTIONS` installs what the
build needs, builds this program and runs it; with --build-only among the
options it only builds it and prints its path.
)";

namespace {

// Digits only, so that "+5", " 5" and "5s" are refused rather than read
// loosely.
std::optional<int> ParseInterval(const std::string& text) {
  // Nine digits at most keep the sum below within a 32-bit int: the largest, 999999999, still
  // fits, so the range can be checked after the loop without an overflow on the way. Leading zeros
  // count towards the nine but are otherwise harmless: "007" reads as 7.
  if (text.empty() || text.size() > 9) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaximumIntervalSeconds) {
    return std::nullopt;
  }
  return value;
}

// A number of seconds from 0 to kMaximumDelaySeconds, written as a decimal
// number with an optional exponent ("3", "2.5", ".5", "1e3", "2.5E-1"); no
// sign, hexadecimal, infinity, NaN or spaces.
std::optional<double> ParseDelay(const std::string& text) {
  // Besides bounding the work, the length limit matters further down: with so few digits before
  // the exponent, its sign alone tells a number that is too small from one that is too large.
  if (text.empty() || text.size() > 32) {
    return std::nullopt;
  }
  std::size_t at = 0;
  // Moves `at` past a run of digits and returns how many there were, which may be none. The steps
  // below share `at`, so their order is the grammar: digits, point, digits, exponent.
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    return at - from;
  };
  std::size_t mantissa_digits = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa_digits += digits();
  }
  // Digits on either side of the point are enough, so "3." and ".5" pass, while "." and "e5" stop
  // here.
  if (mantissa_digits == 0) {
    return std::nullopt;
  }
  bool negative_exponent = false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negative_exponent = text[at] == '-';
      ++at;
    }
    // An exponent mark needs digits after it: "1e" and "1e-" are refused.
    if (digits() == 0) {
      return std::nullopt;
    }
  }
  // Whatever the grammar did not use up is an error, such as the "s" of "5s" or the second point
  // of "1.2.3". A leading sign or a word like "inf" has already failed for want of digits.
  if (at != text.size()) {
    return std::nullopt;
  }
  // from_chars reads it whatever the locale; an exponent too large is out
  // of range, one too small reads as 0.
  double value = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range is let through here because it is no error of form; the next step sorts it out.
  if (read.ptr != text.data() + text.size() ||
      (read.ec != std::errc() && read.ec != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  // from_chars leaves `value` untouched when the result is out of range, so this has to come
  // before the limit check, where the initial 0 would pass for a valid delay. "1e-400" becomes 0
  // and "1e400" is refused.
  if (read.ec == std::errc::result_out_of_range) {
    // Too small for a double is as good as 0; too large is over the limit.
    return negative_exponent ? std::optional<double>(0.0) : std::nullopt;
  }
  // The limit itself is allowed, and no lower bound is needed, since the scan above lets no minus
  // sign through except in the exponent.
  if (value > kMaximumDelaySeconds) {
    return std::nullopt;
  }
  return value;
}

// True for an empty string too, as nothing but white space is found in it either way. This is what
// refuses "--ignore=" as well as "--ignore ' '".
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Carries the message alone: options read before the error are not passed on.
ParsedOptions Failure(std::string error) {
  ParsedOptions parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

// When a single-valued option is repeated, the last one wins; --add, --ignore and --remove collect
// their values in the order given, duplicates included.
ParsedOptions ParseWatchOptions(const std::vector<std::string>& arguments) {
  WatchOptions options;
  // Only noted during the walk, so that giving both is found in whichever order they come, and
  // repeating one of them does no harm.
  bool list = false;
  bool sessions = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string name = argument;
    std::optional<std::string> value;
    // Only the first equals sign splits, and only after a leading "--". "--add=zoom=Zoom" gives
    // the name "--add" and the value "zoom=Zoom", which the --add branch splits again; a bare
    // "zoom=Zoom" stays whole and ends up as an unexpected argument.
    const std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // The branches for these names read `*value` without a test, relying on the two checks that
    // follow. A new option with a value has to be listed here as well as given its branch.
    const bool takes_value = name == "--interval" || name == "--add" ||
                             name == "--remove" || name == "--start-delay" ||
                             name == "--end-grace" || name == "--ignore";
    if (!takes_value && value) {
      return Failure("option " + name + " takes no value");
    }
    if (takes_value && !value) {
      if (i + 1 == arguments.size()) {
        return Failure("option " + name + " needs a value");
      }
      // The next argument is taken whatever it looks like, so "--ignore --json" ignores a program
      // named "--json" and does not switch JSON on. Advancing `i` keeps the loop from reading it
      // again as an option.
      value = arguments[++i];
    }

    if (name == "--help" || name == "-h") {
      // Help returns at once, so what follows it is not checked: "--help --bogus" shows the help,
      // while "--bogus --help" fails on its first argument.
      options.mode = WatchMode::kHelp;
      ParsedOptions parsed;
      parsed.options = options;
      return parsed;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--list") {
      list = true;
    } else if (name == "--sessions") {
      sessions = true;
    } else if (name == "--no-linux-names") {
      options.linux_names = false;
    } else if (name == "--all-devices") {
      options.all_devices = true;
    } else if (name == "--wake" || name == "--no-wake") {
      options.wake = name == "--wake";
    } else if (name == "--start-delay" || name == "--end-grace") {
      const std::optional<double> seconds = ParseDelay(*value);
      if (!seconds) {
        // Names the option as well, because both delays share this branch and its range.
        return Failure(name +
                       " needs a number of seconds from 0 to 3600, not \"" +
                       *value + "\"");
      }
      (name == "--start-delay" ? options.start_delay_seconds
                               : options.end_grace_seconds) = *seconds;
    } else if (name == "--interval") {
      const std::optional<int> interval = ParseInterval(*value);
      if (!interval) {
        return Failure("--interval needs a whole number of seconds from 1 to " +
                       std::to_string(kMaximumIntervalSeconds) + ", not \"" +
                       *value + "\"");
      }
      options.interval_seconds = *interval;
    } else if (name == "--add") {
      // Splits at the first equals sign, so "a=b=c" adds the image name "a" with the display name
      // "b=c". The image name must hold more than white space; the display name must not be empty.
      const std::size_t split = value->find('=');
      if (split == std::string::npos || IsBlank(value->substr(0, split)) ||
          split + 1 == value->size()) {
        return Failure("--add needs NAME=DISPLAY with both parts, not \"" +
                       *value + "\"");
      }
      options.additions.emplace_back(value->substr(0, split),
                                     value->substr(split + 1));
    } else if (name == "--calls") {
      options.detect_calls = true;
    } else if (name == "--camera") {
      options.detect_camera = true;
    } else if (name == "--ignore") {
      if (IsBlank(*value)) {
        return Failure("--ignore needs a NAME, not \"" + *value + "\"");
      }
      // Kept exactly as given, without trimming or a change of case; how names compare is left to
      // the code that uses the list.
      options.ignored.push_back(*value);
    } else if (name == "--remove") {
      if (IsBlank(*value)) {
        return Failure("--remove needs a NAME, not \"" + *value + "\"");
      }
      options.removals.push_back(*value);
    } else if (name.rfind("-", 0) == 0) {
      // Reached only when no branch above knew the name, so a mistyped option is told apart from a
      // stray word, which is quoted whole below.
      return Failure("unknown option " + name);
    } else {
      return Failure("unexpected argument \"" + argument + "\"");
    }
  }
  if (list && sessions) {
    return Failure("--list and --sessions cannot be combined");
  }
  // With neither flag the mode stays at the value a new WatchOptions starts with.
  if (list) {
    options.mode = WatchMode::kList;
  } else if (sessions) {
    options.mode = WatchMode::kSessions;
  }
  ParsedOptions parsed;
  parsed.options = options;
  return parsed;
}

}  // namespace watch
}  // namespace corvane
