#ifndef CORVANE_TESTS_STRESS_EVENT_STREAM_CHECK_H_
#define CORVANE_TESTS_STRESS_EVENT_STREAM_CHECK_H_

#include <flutter/encodable_value.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane_test {

// Holds the events that one plugin's listener receives against what the
// plugin promises about them.
//
// Each event must be a well-formed event map naming an app that the
// plugin's table holds, with a display name that the app has been given and
// a whole-second time stamp from the plugin's lifetime.
//
// Within one window, each app's events must alternate between started and
// ended. The stream of one monitor alternates per app, but what the
// listener sees is not simply that stream:
//  - A tick while nobody listens drops what it drains, and a new listener
//    joins the stream wherever it is. So a listen or a cancel opens a new
//    window.
//  - A stop drops the queued events, and the new monitor of the next start
//    reports every app still recording as started again, with no ended
//    event in between. So a start opens a new window.
// Nothing else opens a window: a table change, a second start while
// monitoring, a stop without a start, or ticks with nothing to send.
class EventStreamCheck {
 public:
  using EncodableMap = flutter::EncodableMap;

  // `who` names the plugin in failure messages. `known_apps` is the
  // plugin's table (UTF-8 image name -> display name) when it starts.
  EventStreamCheck(std::string who,
                   const std::map<std::string, std::string>& known_apps);

  // The table gained `bundle_id` or gave it a new display name.
  void AppNamed(const std::string& bundle_id, const std::string& display_name);

  // The same where names that `same` holds one are one app (Windows' names,
  // without case): a meeting found under one spelling may be reported with
  // the display name given to any other, whenever it was given.
  void AppNamed(const std::string& bundle_id,
                const std::string& display_name,
                bool (*same)(const std::string&, const std::string&));

  // A listen (also one that replaces a listener) or a cancel.
  void ListenerChanged();

  // A start that created a new monitor.
  void MonitorStarted();

  // A tick drained the plugin's queue (its timer was armed); `events` is
  // what the listener received from it, in order.
  void Drained(const std::vector<EncodableMap>& events);

  // Events checked, and among them those that had a predecessor of the same
  // app in their window (so that the alternation was tested).
  uint64_t events_checked() const { return events_checked_; }
  uint64_t alternations_checked() const { return alternations_checked_; }

 private:
  // Returns the app of a well-formed event and whether it started; reports
  // and returns false for an ill-formed one.
  bool CheckForm(const EncodableMap& event,
                 std::string& bundle_id,
                 bool& started);

  const std::string who_;
  const double earliest_stamp_;
  std::map<std::string, std::set<std::string>> display_names_;
  // Per app, whether its last event in the current window was a start.
  std::map<std::string, bool> last_was_start_;
  uint64_t events_checked_ = 0;
  uint64_t alternations_checked_ = 0;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_STRESS_EVENT_STREAM_CHECK_H_
