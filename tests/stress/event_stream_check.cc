/*
 * Checks a stream of meeting events as a listener receives it, and reports each breach as a test
 * failure without stopping the test. Drained passes each event through CheckForm, which tests its
 * shape, names and time stamp, and then checks that starts and ends alternate for each app. The
 * allowed names only grow, through the constructor and AppNamed, so a name must be registered
 * before the events that carry it are drained. ListenerChanged and MonitorStarted forget the last
 * event of every app, as alternation holds only within one such window.
 */
#include "tests/stress/event_stream_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <utility>
#include <variant>

namespace corvane_test {

namespace {

using flutter::EncodableValue;

// The pointer leads into `map` and is valid only as long as the map is; it is null both for a
// missing key and for a value that is not a string.
const std::string* StringField(const flutter::EncodableMap& map,
                               const char* key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : std::get_if<std::string>(&it->second);
}

}  // namespace

EventStreamCheck::EventStreamCheck(
    std::string who,
    const std::map<std::string, std::string>& known_apps)
    : who_(std::move(who)),
      // The clock may tick over between this read and the first pass.
      earliest_stamp_(static_cast<double>(std::time(nullptr)) - 1) {
  for (const auto& [bundle_id, display_name] : known_apps) {
    display_names_[bundle_id].insert(display_name);
  }
}

void EventStreamCheck::AppNamed(const std::string& bundle_id,
                                const std::string& display_name) {
  display_names_[bundle_id].insert(display_name);
}

void EventStreamCheck::AppNamed(
    const std::string& bundle_id,
    const std::string& display_name,
    bool (*same)(const std::string&, const std::string&)) {
  std::set<std::string>& own = display_names_[bundle_id];
  own.insert(display_name);
  // Ids that `same` treats as equal share their names in both directions. If "a" has {X} and a
  // matching "b" is given Y, both end with {X, Y}.
  for (auto& [other_id, other_names] : display_names_) {
    if (other_id != bundle_id && same(other_id, bundle_id)) {
      other_names.insert(display_name);
      own.insert(other_names.begin(), other_names.end());
    }
  }
}

void EventStreamCheck::ListenerChanged() {
  last_was_start_.clear();
}

void EventStreamCheck::MonitorStarted() {
  last_was_start_.clear();
}

void EventStreamCheck::Drained(const std::vector<EncodableMap>& events) {
  for (const EncodableMap& event : events) {
    std::string bundle_id;
    bool started = false;
    if (!CheckForm(event, bundle_id, started)) {
      continue;
    }
    ++events_checked_;
    // emplace stores the state only for an app not yet seen in this window. Its first event may
    // therefore be a start or an end; after start and end, a second end finds `false` stored and
    // fails.
    auto [last, first_in_window] = last_was_start_.emplace(bundle_id, started);
    if (first_in_window) {
      continue;
    }
    ++alternations_checked_;
    if (last->second == started) {
      ADD_FAILURE() << who_ << ": \"" << bundle_id << "\" "
                    << (started ? "started" : "ended")
                    << " twice in a row while the same listener stayed "
                       "attached to the same monitor";
    }
    last->second = started;
  }
}

bool EventStreamCheck::CheckForm(const EncodableMap& event,
                                 std::string& bundle_id,
                                 bool& started) {
  const std::string* type = StringField(event, "type");
  const std::string* app = StringField(event, "appBundleId");
  const std::string* display_name = StringField(event, "appDisplayName");
  auto stamp = event.find(EncodableValue("timestamp"));
  const double* seconds =
      stamp == event.end() ? nullptr : std::get_if<double>(&stamp->second);
  // With exactly four entries and all four known keys present, there can be no extra key.
  if (event.size() != 4 || !type || !app || !display_name || !seconds ||
      (*type != "meeting_started" && *type != "meeting_ended")) {
    ADD_FAILURE() << who_ << ": an ill-formed event map of " << event.size()
                  << " entries";
    return false;
  }
  auto names = display_names_.find(*app);
  if (names == display_names_.end()) {
    ADD_FAILURE() << who_ << ": an event for \"" << *app
                  << "\", which the table never held";
    return false;
  }
  if (names->second.count(*display_name) == 0) {
    ADD_FAILURE() << who_ << ": \"" << *app << "\" reported as \""
                  << *display_name << "\", a name it was never given";
    return false;
  }
  // One second of slack, as at the lower bound, which is fixed at construction while this one
  // moves with the clock.
  const double latest = static_cast<double>(std::time(nullptr)) + 1;
  if (*seconds != std::floor(*seconds) || *seconds < earliest_stamp_ ||
      *seconds > latest) {
    ADD_FAILURE() << who_ << ": time stamp " << *seconds
                  << " is not a whole second of the plugin's life";
    return false;
  }
  // The outputs are set only for an event that passed every check; Drained skips the others, so
  // they do not disturb the alternation.
  bundle_id = *app;
  started = *type == "meeting_started";
  return true;
}

}  // namespace corvane_test
