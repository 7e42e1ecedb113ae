/*
 * Checks what CoreAudioSessionProbe lists when the audio calls beneath it succeed, fail or are not
 * implemented. A test builds an AudioScript, gives it to a FakeAudioSystem, and lets a probe list
 * sessions through that system's factory. The answer is compared as an optional: nullopt means the
 * listing was unreachable, an empty list means it was reached and held nothing. Most tests then
 * read the fake's release log, in exact order, or ask it for unbalanced objects. Rows for the
 * single calls come from tables of cases, which the parameterized suites and a few plain loops
 * walk through.
 */
#include "src/platform/core_audio_session_probe.h"

#include <audioclient.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ios>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/platform/core_audio_objects_win.h"
#include "tests/platform_win/fake_audio_system.h"

namespace corvane {
namespace {

using ::corvane::testing::AudioScript;
using ::corvane::testing::DeviceOf;
using ::corvane::testing::Devices;
using ::corvane::testing::DeviceScript;
using ::corvane::testing::FakeAudioSystem;
using ::corvane::testing::Outcome;
using ::corvane::testing::RenderDeviceOf;
using ::corvane::testing::SessionScript;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// (state, process id) of each session delivered.
using Delivered = std::vector<std::pair<int32_t, uint32_t>>;

// Reduces the sessions to pairs that gtest can compare and print. The nullopt of an unreachable
// listing is passed through, so it stays different from an empty list.
std::optional<Delivered> Flatten(
    const std::optional<std::vector<CaptureSession>>& sessions) {
  if (!sessions) {
    return std::nullopt;
  }
  Delivered delivered;
  for (const CaptureSession& session : *sessions) {
    // State comes first and process id second. Both are integers, so swapping them would still
    // compile and would only show up as mismatching rows.
    delivered.emplace_back(session.state, session.process_id);
  }
  return delivered;
}

// Only the id and the state are set; the steps of the session that a test does not change keep the
// defaults of SessionScript.
SessionScript Session(DWORD process_id, AudioSessionState state) {
  SessionScript session;
  session.process_id = process_id;
  session.state = state;
  return session;
}

// A session whose retrieval from the enumerator answers `get`. The id 999 is in no expected list,
// so a session delivered in spite of the failure shows up at once. With the default E_FAIL the
// whole listing becomes unreachable; passing E_NOTIMPL makes it a session to skip.
SessionScript Unobtainable(Outcome get, HRESULT failure = E_FAIL) {
  SessionScript session = Session(999, AudioSessionStateActive);
  session.get = get;
  session.failure = failure;
  return session;
}

// Here the session itself is obtained and the query on it answers `query`. The default code is one
// that means "not implemented", so a plain kFail skips the session, while passing E_FAIL makes the
// listing unreachable.
SessionScript WithoutControl2(Outcome query, HRESULT failure = E_NOINTERFACE) {
  SessionScript session = Session(999, AudioSessionStateActive);
  session.query = query;
  session.query_failure = failure;
  return session;
}

// Session 100 (active), then `middle`, then session 300 (expired).
AudioScript ThreeSessions(SessionScript middle) {
  AudioScript script;
  // The middle session has index 1, which is the index later cases change through
  // `script.sessions[1]`.
  script.sessions = {Session(100, AudioSessionStateActive), std::move(middle),
                     Session(300, AudioSessionStateExpired)};
  return script;
}

// One session, 100, and `step` answering `outcome`; a failure answers
// `failure` (the script's own code for that step).
AudioScript Failing(Outcome AudioScript::*step,
                    Outcome outcome,
                    HRESULT failure = E_FAIL) {
  AudioScript script;
  script.sessions = {Session(100, AudioSessionStateActive)};
  // The pointer to member lets one helper set the outcome of whichever step a row names, while the
  // other steps keep their defaults.
  script.*step = outcome;
  // Both codes are set because the steps read different ones: creation, default endpoint and
  // collection go with `system_failure`, activation and session enumerator with `failure`.
  script.system_failure = failure;
  script.failure = failure;
  return script;
}

// The objects every session hangs from, innermost first: the reverse of the order in which the
// probe obtains them. A row whose chain stops early lists only the tail of this sequence.
const std::vector<std::string> kChainReleases = {"sessions", "manager",
                                                 "device", "enumerator"};

// Puts the session entries before the chain, since the sessions must be gone before the enumerator
// they came from. For example, Releases({"control2#0", "control#0"}) gives six entries, ending in
// "enumerator".
std::vector<std::string> Releases(std::vector<std::string> sessions) {
  sessions.insert(sessions.end(), kChainReleases.begin(), kChainReleases.end());
  return sessions;
}

// One row of a listing test, used for the default endpoint and for every endpoint. `expected` is
// nullopt for an unreachable listing and empty for one without sessions; `releases` is the exact
// log, so a change in release order fails the row even when the answer is right.
struct ListCase {
  const char* name;
  AudioScript script;
  std::optional<Delivered> expected;
  std::vector<std::string> releases;
};

// Only an answer that succeeded, a default endpoint that is not found, or
// an object that does not implement a call may shorten the list; every
// other failure makes it unreachable, and everything obtained is released
// all the same.
std::vector<ListCase> ListCases() {
  // The answer whenever the middle session is skipped: its neighbours on both sides are still
  // delivered.
  const Delivered first_and_last = {{AudioSessionStateActive, 100},
                                    {AudioSessionStateExpired, 300}};
  const std::vector<std::string> all_three_releases =
      Releases({"control2#0", "control#0", "control2#1", "control#1",
                "control2#2", "control#2"});
  // The number in a label is the session's index, not a running count. A middle session that was
  // never obtained leaves a gap, and the last one is still "#2".
  const std::vector<std::string> first_and_last_releases =
      Releases({"control2#0", "control#0", "control2#2", "control#2"});
  const std::vector<std::string> first_releases =
      Releases({"control2#0", "control#0"});
  // The middle control was obtained but the query on it gave no second interface, so only
  // "control#1" is released. Nothing of index 2 appears, because the failure ends the pass.
  const std::vector<std::string> up_to_middle_control =
      Releases({"control2#0", "control#0", "control#1"});
  // Both interfaces of the middle session were obtained before reading from it failed, so both are
  // released, and again index 2 is not reached.
  const std::vector<std::string> up_to_middle_control2 =
      Releases({"control2#0", "control#0", "control2#1", "control#1"});
  // The rows follow the chain downwards, and the release list grows with the depth reached:
  // nothing when creation fails, "device" and "enumerator" when activation does. The code decides
  // the answer as much as the step: a default endpoint failing with E_NOTFOUND gives an empty
  // list, the same step with E_FAIL gives nullopt. A call that succeeds with a null pointer counts
  // as a failure.
  std::vector<ListCase> cases = {
      {"EnumeratorCreationFails",
       Failing(&AudioScript::create, Outcome::kFail),
       std::nullopt,
       {}},
      {"EnumeratorCreationGivesNull",
       Failing(&AudioScript::create, Outcome::kSucceedWithNull),
       std::nullopt,
       {}},
      {"EnumeratorCreationFailsLeavingPointer",
       Failing(&AudioScript::create, Outcome::kFailLeavingPointer),
       std::nullopt,
       {}},
      {"NoDefaultEndpoint",
       Failing(&AudioScript::endpoint, Outcome::kFail, E_NOTFOUND),
       Delivered{},
       {"enumerator"}},
      {"DefaultEndpointFails",
       Failing(&AudioScript::endpoint, Outcome::kFail),
       std::nullopt,
       {"enumerator"}},
      {"DefaultEndpointNull",
       Failing(&AudioScript::endpoint, Outcome::kSucceedWithNull),
       std::nullopt,
       {"enumerator"}},
      {"DefaultEndpointFailsLeavingPointer",
       Failing(&AudioScript::endpoint, Outcome::kFailLeavingPointer),
       std::nullopt,
       {"enumerator"}},
      {"ActivateFails",
       Failing(&AudioScript::activate, Outcome::kFail),
       std::nullopt,
       {"device", "enumerator"}},
      {"ActivateGivesNull",
       Failing(&AudioScript::activate, Outcome::kSucceedWithNull),
       std::nullopt,
       {"device", "enumerator"}},
      {"ActivateNotImplemented",
       Failing(&AudioScript::activate, Outcome::kFail, E_NOINTERFACE),
       Delivered{},
       {"device", "enumerator"}},
      {"SessionEnumeratorFails",
       Failing(&AudioScript::session_enumerator, Outcome::kFail),
       std::nullopt,
       {"manager", "device", "enumerator"}},
      {"SessionEnumeratorNull",
       Failing(&AudioScript::session_enumerator, Outcome::kSucceedWithNull),
       std::nullopt,
       {"manager", "device", "enumerator"}},
      {"SessionEnumeratorFailsLeavingPointer",
       Failing(&AudioScript::session_enumerator, Outcome::kFailLeavingPointer),
       std::nullopt,
       {"manager", "device", "enumerator"}},
      // Wine's answer.
      {"SessionEnumeratorNotImplemented",
       Failing(&AudioScript::session_enumerator, Outcome::kFail, E_NOTIMPL),
       Delivered{},
       {"manager", "device", "enumerator"}},
      {"NoSessions", AudioScript(), Delivered{}, kChainReleases},
      {"AllSessionsInOrder",
       ThreeSessions(Session(200, AudioSessionStateInactive)),
       Delivered{{AudioSessionStateActive, 100},
                 {AudioSessionStateInactive, 200},
                 {AudioSessionStateExpired, 300}},
       all_three_releases},
      {"MiddleSessionFails", ThreeSessions(Unobtainable(Outcome::kFail)),
       std::nullopt, first_releases},
      {"MiddleSessionNull",
       ThreeSessions(Unobtainable(Outcome::kSucceedWithNull)), std::nullopt,
       first_releases},
      {"MiddleSessionFailsLeavingPointer",
       ThreeSessions(Unobtainable(Outcome::kFailLeavingPointer)), std::nullopt,
       first_releases},
      {"MiddleSessionNotImplemented",
       ThreeSessions(Unobtainable(Outcome::kFail, E_NOTIMPL)), first_and_last,
       first_and_last_releases},
      {"MiddleSessionLacksControl2",
       ThreeSessions(WithoutControl2(Outcome::kFail)), first_and_last,
       Releases({"control2#0", "control#0", "control#1", "control2#2",
                 "control#2"})},
      {"MiddleSessionControl2Fails",
       ThreeSessions(WithoutControl2(Outcome::kFail, E_FAIL)), std::nullopt,
       up_to_middle_control},
      {"MiddleSessionControl2Null",
       ThreeSessions(WithoutControl2(Outcome::kSucceedWithNull)), std::nullopt,
       up_to_middle_control},
  };

  ListCase zero_count{"CountZero",
                      ThreeSessions(Session(200, AudioSessionStateActive)),
                      Delivered{}, kChainReleases};
  // The script still holds three sessions, but the count answered is 0. The list must be empty and
  // no session released, which shows that the count alone bounds the loop.
  zero_count.script.count = 0;
  cases.push_back(zero_count);

  // Copies the script of the zero case and changes only the count. A negative count is not read as
  // "no sessions": the answer is nullopt instead of an empty list, with the same releases.
  ListCase negative_count{"CountNegative", zero_count.script, std::nullopt,
                          kChainReleases};
  negative_count.script.count = -2;
  cases.push_back(negative_count);

  // The sessions are there to be read, but without a valid count none may be asked for, so the log
  // holds the chain alone.
  ListCase failed_count{"CountFails",
                        ThreeSessions(Session(200, AudioSessionStateActive)),
                        std::nullopt, kChainReleases};
  failed_count.script.count_result = E_FAIL;
  cases.push_back(failed_count);

  // The failure comes after session 100 has been read in full. That session is dropped with the
  // rest, and the log stops at index 1.
  ListCase failed_process_id{
      "ProcessIdFails", ThreeSessions(Session(200, AudioSessionStateActive)),
      std::nullopt, up_to_middle_control2};
  failed_process_id.script.sessions[1].process_id_result = E_FAIL;
  cases.push_back(failed_process_id);

  // Same answer as for a middle session that cannot be obtained, but another log: here both of its
  // interfaces were in hand before the call turned out to be missing, so all three sessions are
  // released.
  ListCase unimplemented_process_id{
      "ProcessIdNotImplemented",
      ThreeSessions(Session(200, AudioSessionStateActive)), first_and_last,
      all_three_releases};
  unimplemented_process_id.script.sessions[1].process_id_result = E_NOTIMPL;
  cases.push_back(unimplemented_process_id);

  // The state is as necessary as the process id: failing to read it has the same outcome and the
  // same releases as the failing id above.
  ListCase failed_state{"StateFails",
                        ThreeSessions(Session(200, AudioSessionStateActive)),
                        std::nullopt, up_to_middle_control2};
  failed_state.script.sessions[1].state_result = E_FAIL;
  cases.push_back(failed_state);

  return cases;
}

// gtest finds this overload through the namespace of ListCase. Without it, a failing row would be
// printed as raw bytes.
void PrintTo(const ListCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

class ListCaptureSessionsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListCaptureSessionsTest, AnswersAndReleasesEverythingInOrder) {
  const ListCase& test_case = GetParam();
  // Declared before the probe and so destroyed after it, which keeps the system alive for as long
  // as the probe may use its factory.
  FakeAudioSystem system(test_case.script);
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListCaptureSessions()), test_case.expected);
  // Read while the probe still exists, so the call itself must have released the objects; leaving
  // that to the probe's destructor would fail here.
  EXPECT_EQ(system.release_log(), test_case.releases);
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         ListCaptureSessionsTest,
                         ::testing::ValuesIn(ListCases()),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them unique within the suite, so a new row needs a name of that
                           // form that no other row has.
                           return std::string(info.param.name);
                         });

// Devices with the sessions 100, 200 and 300, the middle one changed by
// `change`.
AudioScript ThreeDevices(void (*change)(DeviceScript&)) {
  // `change` is applied before the script is put together. It is a plain function pointer, so the
  // lambdas passed in cannot capture anything.
  DeviceScript middle = DeviceOf({200});
  change(middle);
  return Devices({DeviceOf({100}), middle, DeviceOf({300})});
}

// The rows for the listing of every endpoint. Each device's chain is released in full before the
// next device's begins, and the collection outlives them all. A middle endpoint that lacks a call
// is stepped over; one that fails otherwise ends the pass before the last endpoint.
std::vector<ListCase> AllCases() {
  const Delivered first_and_last = {{AudioSessionStateActive, 100},
                                    {AudioSessionStateActive, 300}};
  // Objects of the first device carry no device number: "control#0" is its session 0.
  const std::vector<std::string> first_chain = {
      "control2#0", "control#0", "sessions", "manager", "device"};
  // Later devices are numbered: "control#2.0" is session 0 of device 2, and "manager#2" is that
  // device's manager.
  const std::vector<std::string> last_chain = {
      "control2#2.0", "control#2.0", "sessions#2", "manager#2", "device#2"};
  // The first and the last device's chains, `middle` between them.
  const auto around = [&](std::vector<std::string> middle) {
    // Used where the listing goes on past the middle device. around({"device#1"}) gives 13
    // entries: five for the first device, one for the middle, five for the last, then the
    // collection and the enumerator.
    std::vector<std::string> releases = first_chain;
    releases.insert(releases.end(), middle.begin(), middle.end());
    releases.insert(releases.end(), last_chain.begin(), last_chain.end());
    releases.insert(releases.end(), {"collection", "enumerator"});
    return releases;
  };
  // The first device's chain, `middle`, and no more.
  const auto after_first = [&](std::vector<std::string> middle) {
    // Used where the middle device ends the listing, so the last chain is absent although that
    // device would have answered. after_first({"device#1"}) gives eight entries.
    std::vector<std::string> releases = first_chain;
    releases.insert(releases.end(), middle.begin(), middle.end());
    releases.insert(releases.end(), {"collection", "enumerator"});
    return releases;
  };

  AudioScript two_devices = Devices({DeviceOf({100, 101}), DeviceOf({200})});
  // The script's own `sessions` belong to the first device, so index 1 is session 101. Its
  // different state shows that each state stays with its process id.
  two_devices.sessions[1].state = AudioSessionStateInactive;
  // The default endpoint is not the collection's first: the listing follows
  // the collection.
  two_devices.default_device = 1;

  // The first device's settings sit in the script itself and those of the second in
  // `more_devices[0]`, so both flags have to be cleared. With no active endpoint left the list is
  // empty, not unreachable, and no device is touched.
  AudioScript none_active = Devices({DeviceOf({100}), DeviceOf({200})});
  none_active.active = false;
  none_active.more_devices[0].active = false;

  // In the rows about the middle endpoint, the argument to `around` or `after_first` says how far
  // that endpoint got: nothing when the item was not obtained, the device when activation failed,
  // manager and device when the session enumerator did.
  return {
      {"TwoEndpointsInCollectionOrder",
       two_devices,
       Delivered{{AudioSessionStateActive, 100},
                 {AudioSessionStateInactive, 101},
                 {AudioSessionStateActive, 200}},
       {"control2#0", "control#0", "control2#1", "control#1", "sessions",
        "manager", "device", "control2#1.0", "control#1.0", "sessions#1",
        "manager#1", "device#1", "collection", "enumerator"}},
      {"EnumeratorCreationFails",
       Failing(&AudioScript::create, Outcome::kFail),
       std::nullopt,
       {}},
      {"CollectionFails",
       Failing(&AudioScript::collection, Outcome::kFail),
       std::nullopt,
       {"enumerator"}},
      {"CollectionNull",
       Failing(&AudioScript::collection, Outcome::kSucceedWithNull),
       std::nullopt,
       {"enumerator"}},
      {"CollectionFailsLeavingPointer",
       Failing(&AudioScript::collection, Outcome::kFailLeavingPointer),
       std::nullopt,
       {"enumerator"}},
      {"CollectionNotImplemented",
       Failing(&AudioScript::collection, Outcome::kFail, E_NOTIMPL),
       Delivered{},
       {"enumerator"}},
      {"NoActiveEndpoint",
       none_active,
       Delivered{},
       {"collection", "enumerator"}},
      {"MiddleEndpointFails",
       ThreeDevices([](DeviceScript& d) { d.item = Outcome::kFail; }),
       std::nullopt, after_first({})},
      {"MiddleEndpointNull", ThreeDevices([](DeviceScript& d) {
         d.item = Outcome::kSucceedWithNull;
       }),
       std::nullopt, after_first({})},
      {"MiddleEndpointFailsLeavingPointer", ThreeDevices([](DeviceScript& d) {
         d.item = Outcome::kFailLeavingPointer;
       }),
       std::nullopt, after_first({})},
      {"MiddleEndpointNotImplemented", ThreeDevices([](DeviceScript& d) {
         d.item = Outcome::kFail;
         // The code alone turns the failure into a skip. The row "MiddleEndpointFails" has the
         // same outcome with the script's default code and answers nullopt.
         d.failure = E_NOTIMPL;
       }),
       first_and_last, around({})},
      {"MiddleEndpointCannotBeActivated",
       ThreeDevices([](DeviceScript& d) { d.activate = Outcome::kFail; }),
       std::nullopt, after_first({"device#1"})},
      {"MiddleEndpointActivatesToNull", ThreeDevices([](DeviceScript& d) {
         d.activate = Outcome::kSucceedWithNull;
       }),
       std::nullopt, after_first({"device#1"})},
      {"MiddleEndpointWithoutSessionManager", ThreeDevices([](DeviceScript& d) {
         d.activate = Outcome::kFail;
         // The device was already obtained when activation proved unsupported, so it is released
         // between the two neighbouring chains.
         d.failure = E_NOINTERFACE;
       }),
       first_and_last, around({"device#1"})},
      {"MiddleEndpointsSessionEnumeratorFails",
       ThreeDevices(
           [](DeviceScript& d) { d.session_enumerator = Outcome::kFail; }),
       std::nullopt, after_first({"manager#1", "device#1"})},
      {"MiddleEndpointWithoutSessionEnumerator",
       ThreeDevices([](DeviceScript& d) {
         d.session_enumerator = Outcome::kFail;
         d.failure = E_NOTIMPL;
       }),
       first_and_last, around({"manager#1", "device#1"})},
  };
}

// A type of its own, although the parameter is the same: gtest ties rows to the fixture, and both
// suites use the prefix "Rows" and the same test name.
class ListAllCaptureSessionsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListAllCaptureSessionsTest, AnswersAndReleasesEverythingInOrder) {
  const ListCase& test_case = GetParam();
  FakeAudioSystem system(test_case.script);
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListAllCaptureSessions()), test_case.expected);
  EXPECT_EQ(system.release_log(), test_case.releases);
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         ListAllCaptureSessionsTest,
                         ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           return std::string(info.param.name);
                         });

// The SDK's values, so that the spelled-out codes are checked against them:
// the service's own answers, and those of an RPC to a process that died.
const HRESULT kUnreachableCodes[] = {
    AUDCLNT_E_SERVICE_NOT_RUNNING,
    AUDCLNT_E_DEVICE_INVALIDATED,
    RPC_E_SERVER_DIED,
    RPC_E_SERVER_DIED_DNE,
    RPC_E_DISCONNECTED,
    CO_E_OBJNOTCONNECTED,
    HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
    HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)};

// Failures that say nothing of the service either way.
const HRESULT kOtherFailures[] = {E_FAIL, E_OUTOFMEMORY, E_ACCESSDENIED,
                                  E_INVALIDARG, RPC_E_WRONG_THREAD};

// The codes that let the probe skip an object and carry on. Every other failure makes the listing
// unreachable, apart from E_NOTFOUND for the default endpoint.
const HRESULT kNotImplementedCodes[] = {E_NOTIMPL, E_NOINTERFACE};

// The two predicates are never both true for the codes tried. For the other failures both are
// false, yet a listing that meets one still answers nullopt, as FailedCallTest shows;
// ServiceUnreachable is the narrower question of whether the service has gone.
TEST(ServiceUnreachableTest, KnowsTheServicesAnswersAndNothingElse) {
  for (const HRESULT code : kUnreachableCodes) {
    EXPECT_TRUE(core_audio::ServiceUnreachable(code)) << std::hex << code;
    EXPECT_FALSE(core_audio::NotImplemented(code)) << std::hex << code;
  }
  for (const HRESULT code : kOtherFailures) {
    EXPECT_FALSE(core_audio::ServiceUnreachable(code)) << std::hex << code;
    EXPECT_FALSE(core_audio::NotImplemented(code)) << std::hex << code;
  }
  for (const HRESULT code : kNotImplementedCodes) {
    EXPECT_FALSE(core_audio::ServiceUnreachable(code)) << std::hex << code;
    EXPECT_TRUE(core_audio::NotImplemented(code)) << std::hex << code;
  }
  // Success codes must match neither predicate. Nor may E_NOTFOUND, whose meaning depends on the
  // call that returned it, or an audio client error that does not say the service is down.
  const HRESULT neither[] = {S_OK, S_FALSE, E_NOTFOUND,
                             AUDCLNT_E_NOT_INITIALIZED};
  for (const HRESULT code : neither) {
    EXPECT_FALSE(core_audio::ServiceUnreachable(code)) << std::hex << code;
    EXPECT_FALSE(core_audio::NotImplemented(code)) << std::hex << code;
  }
  EXPECT_EQ(core_audio::kNotFound, E_NOTFOUND);
}

// One call of the chain fails, on the middle of three endpoints (the
// default one, with the sessions 200 and 201), or on its session 201.
struct FailingCallCase {
  const char* name;
  bool in_default;  // a call the default listing makes
  bool in_all;      // a call the listing of every endpoint makes
  // Changes the script so that this one call answers `code`. The same function serves the
  // unreachable, other, not implemented and not found codes, so the row itself says nothing about
  // how the code should be taken.
  void (*answer)(AudioScript& script, HRESULT code);
  // The process ids each listing gives when the call is not implemented.
  std::vector<uint32_t> default_without;
  // Used for the playback listing too, which makes the same calls on outputs.
  std::vector<uint32_t> all_without;
};

void PrintTo(const FailingCallCase& test_case, std::ostream* os) {
  *os << test_case.name;
}

// The first device lives in the script itself, so the first of `more_devices` is device 1. The
// script must already hold at least two devices. The reference lets the caller change the script
// in place.
DeviceScript& Middle(AudioScript& script) {
  return script.more_devices[0];
}

// When the default listing loses the middle endpoint it has nothing left, whereas the listing of
// every endpoint keeps 100 and 300. From GetSession down only session 201 is lost, so the expected
// ids become {200} and {100, 200, 300}.
const FailingCallCase kFailingCallCases[] = {
    {"GetDefaultAudioEndpoint",
     true,
     false,
     [](AudioScript& script, HRESULT code) {
       script.endpoint = Outcome::kFail;
       script.system_failure = code;
     },
     {},
     {}},
    {"EnumAudioEndpoints",
     false,
     true,
     [](AudioScript& script, HRESULT code) {
       script.collection = Outcome::kFail;
       script.system_failure = code;
     },
     {},
     {}},
    {"CollectionGetCount",
     false,
     true,
     [](AudioScript& script, HRESULT code) {
       // The count calls have no Outcome to set: the script holds their result directly, so the
       // code is the whole answer.
       script.collection_count_result = code;
     },
     {},
     {}},
    {"CollectionItem",
     false,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).item = Outcome::kFail;
       Middle(script).failure = code;
     },
     {},
     {100, 300}},
    {"Activate",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).activate = Outcome::kFail;
       Middle(script).failure = code;
     },
     {},
     {100, 300}},
    {"GetSessionEnumerator",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       // This row also leaves a pointer behind, so the probe has to go by the code and not by
       // whether the pointer is set.
       Middle(script).session_enumerator = Outcome::kFailLeavingPointer;
       Middle(script).failure = code;
     },
     {},
     {100, 300}},
    {"SessionGetCount",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).count_result = code;
     },
     {},
     {100, 300}},
    {"GetSession",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       // Index 1 is session 201, behind 200 on the same endpoint. The failure thus comes after
       // something was already read, which is what makes dropping the earlier results observable.
       Middle(script).sessions[1].get = Outcome::kFail;
       Middle(script).sessions[1].failure = code;
     },
     {200},
     {100, 200, 300}},
    {"QueryInterface",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).sessions[1].query = Outcome::kFail;
       // The query has a code of its own; `failure` would only concern obtaining the session.
       Middle(script).sessions[1].query_failure = code;
     },
     {200},
     {100, 200, 300}},
    {"GetProcessId",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).sessions[1].process_id_result = code;
     },
     {200},
     {100, 200, 300}},
    {"GetState",
     true,
     true,
     [](AudioScript& script, HRESULT code) {
       Middle(script).sessions[1].state_result = code;
     },
     {200},
     {100, 200, 300}},
};

// Three endpoints of `flow`; of microphones, the middle one is the default.
AudioScript FailingCallScript(const FailingCallCase& test_case,
                              HRESULT code,
                              EDataFlow flow = eCapture) {
  // The ids and the layout are the same for both directions; only the kind of endpoint differs,
  // which is why one set of expected ids serves microphones and outputs.
  const auto of = flow == eRender ? RenderDeviceOf : DeviceOf;
  AudioScript script = Devices({of({100}), of({200, 201}), of({300})});
  // Makes device 1, the one that `Middle` changes, the default microphone. Otherwise the default
  // listing would read device 0 and never meet the failing call.
  script.default_device = 1;
  // Has to come after the devices are built, because most of the rows reach into
  // `more_devices[0]`.
  test_case.answer(script, code);
  return script;
}

// The playback listing of the same endpoints as outputs, which makes the
// calls of the listing of every microphone.
std::optional<std::vector<CaptureSession>> PlaybackOf(
    const FailingCallCase& test_case,
    HRESULT code) {
  FakeAudioSystem system(FailingCallScript(test_case, code, eRender));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());
  std::optional<std::vector<CaptureSession>> sessions =
      probe.ListPlaybackSessions();
  // The system lives only in this function, so its objects are checked here; the check in the
  // calling test covers a different system.
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
  return sessions;
}

// Leaves the states out, since the tables of failing calls give ids only, and keeps nullopt apart
// from an empty list as Flatten does.
std::optional<std::vector<uint32_t>> ProcessIds(
    const std::optional<std::vector<CaptureSession>>& sessions) {
  if (!sessions) {
    return std::nullopt;
  }
  std::vector<uint32_t> ids;
  for (const CaptureSession& session : *sessions) {
    ids.push_back(session.process_id);
  }
  return ids;
}

// Each test takes one failing call and one code. With 11 calls, the 8 unreachable codes give 88
// tests and the 5 other failures give 55.
class FailedCallTest
    : public ::testing::TestWithParam<std::tuple<FailingCallCase, HRESULT>> {};

// Whatever was read before the call, and on other endpoints, is dropped with
// the rest of the pass: nothing is reported as gone.
TEST_P(FailedCallTest, MakesTheListingUnreachableAndReleasesEverything) {
  const auto& [test_case, code] = GetParam();
  FakeAudioSystem system(FailingCallScript(test_case, code));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  // A listing that does not make the call would succeed, so it is left out: a failing
  // EnumAudioEndpoints does not concern the default listing.
  if (test_case.in_default) {
    EXPECT_EQ(Flatten(probe.ListCaptureSessions()), std::nullopt);
  }
  if (test_case.in_all) {
    EXPECT_EQ(Flatten(probe.ListAllCaptureSessions()), std::nullopt);
    EXPECT_EQ(Flatten(PlaybackOf(test_case, code)), std::nullopt);
  }
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

// Gives the code as bare hexadecimal digits, which gtest accepts in a test name: E_FAIL becomes
// "80004005".
std::string HexName(HRESULT code) {
  std::ostringstream name;
  name << std::hex << std::uppercase << static_cast<uint32_t>(code);
  return name.str();
}

// Joins both parts, for example "Activate_80004005". Neither part is unique alone, because each
// call is combined with each code.
std::string FailedCallName(
    const ::testing::TestParamInfo<std::tuple<FailingCallCase, HRESULT>>&
        info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         HexName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    ServiceUnreachable,
    FailedCallTest,
    ::testing::Combine(::testing::ValuesIn(kFailingCallCases),
                       ::testing::ValuesIn(kUnreachableCodes)),
    FailedCallName);

// The expectation is the same as for the unreachable codes: a listing does not tell its caller
// which kind of failure it met. The separate prefix shows in the test name which group a failure
// belongs to.
INSTANTIATE_TEST_SUITE_P(
    OtherFailures,
    FailedCallTest,
    ::testing::Combine(::testing::ValuesIn(kFailingCallCases),
                       ::testing::ValuesIn(kOtherFailures)),
    FailedCallName);

// An object that lacks the call is skipped with what lies beneath it; the
// rest is listed.
TEST(CoreAudioSessionProbeTest, SkipsWhatLiesBeneathAnObjectThatLacksACall) {
  for (const HRESULT code : kNotImplementedCodes) {
    for (const FailingCallCase& test_case : kFailingCallCases) {
      // The loops run 22 combinations in a single test, so a failure has to name the call and the
      // code it came from.
      SCOPED_TRACE(::testing::Message()
                   << test_case.name << " " << HexName(code));
      FakeAudioSystem system(FailingCallScript(test_case, code));
      CoreAudioSessionProbe probe(system.Factory(),
                                  CoreAudioSessionProbe::ProcessFunctions());

      if (test_case.in_default) {
        // The expected value is a plain list, which an unreachable answer never equals. A row that
        // expects no ids therefore still fails on nullopt.
        EXPECT_EQ(ProcessIds(probe.ListCaptureSessions()),
                  test_case.default_without);
      }
      if (test_case.in_all) {
        EXPECT_EQ(ProcessIds(probe.ListAllCaptureSessions()),
                  test_case.all_without);
        EXPECT_EQ(ProcessIds(PlaybackOf(test_case, code)),
                  test_case.all_without);
      }
      EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
    }
  }
}

// "No such endpoint" is a true answer only where it says there is no
// microphone.
TEST(CoreAudioSessionProbeTest, OnlyAMissingDefaultEndpointIsNoMicrophone) {
  // Gives E_NOTFOUND to every call in turn. Only from GetDefaultAudioEndpoint does it mean an
  // empty list; anywhere else it is an ordinary failure and the answer is nullopt.
  for (const FailingCallCase& test_case : kFailingCallCases) {
    SCOPED_TRACE(test_case.name);
    FakeAudioSystem system(FailingCallScript(test_case, E_NOTFOUND));
    CoreAudioSessionProbe probe(system.Factory(),
                                CoreAudioSessionProbe::ProcessFunctions());
    // Tied to the name in the table: renaming that row without changing this string would make the
    // test expect nullopt where an empty list is right.
    const bool no_microphone =
        std::string(test_case.name) == "GetDefaultAudioEndpoint";

    if (test_case.in_default) {
      // The optional is spelled out because the two branches of the conditional need a common
      // type, and a bare vector and nullopt have none.
      EXPECT_EQ(ProcessIds(probe.ListCaptureSessions()),
                no_microphone ? std::optional<std::vector<uint32_t>>(
                                    std::vector<uint32_t>())
                              : std::nullopt);
    }
    if (test_case.in_all) {
      EXPECT_EQ(ProcessIds(probe.ListAllCaptureSessions()), std::nullopt);
      EXPECT_EQ(ProcessIds(PlaybackOf(test_case, E_NOTFOUND)), std::nullopt);
    }
    EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
  }
}

// The service of the fakes stopped and started again: unreachable while it
// is stopped (not "no sessions"), the sessions again once it runs.
TEST(CoreAudioSessionProbeTest, IsUnreachableOnlyWhileTheServiceIsStopped) {
  FakeAudioSystem system(
      Devices({DeviceOf({100}), DeviceOf({200}), RenderDeviceOf({500})}));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());
  const Delivered first = {{AudioSessionStateActive, 100}};
  const Delivered both = {{AudioSessionStateActive, 100},
                          {AudioSessionStateActive, 200}};
  // An assertion, because the rest of the test means nothing unless the sessions could be listed
  // before the service stopped.
  ASSERT_EQ(Flatten(probe.ListCaptureSessions()), first);

  system.StopService(false);
  EXPECT_EQ(Flatten(probe.ListCaptureSessions()), std::nullopt);
  EXPECT_EQ(Flatten(probe.ListAllCaptureSessions()), std::nullopt);
  EXPECT_EQ(Flatten(probe.ListPlaybackSessions()), std::nullopt);

  system.StartService();
  // The same probe is asked again with no reset in between, so a failed listing must leave nothing
  // behind that affects later ones.
  EXPECT_EQ(Flatten(probe.ListCaptureSessions()), first);
  EXPECT_EQ(Flatten(probe.ListAllCaptureSessions()), both);
  EXPECT_EQ(Flatten(probe.ListPlaybackSessions()),
            (Delivered{{AudioSessionStateActive, 500}}));
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

// Microphones and outputs side by side: a microphone, an output with a
// playing and a paused session, another microphone, an output whose session
// has expired, and an output that is unplugged.
AudioScript MicrophonesAndOutputs() {
  AudioScript script =
      Devices({DeviceOf({100}), RenderDeviceOf({500, 501}), DeviceOf({200}),
               RenderDeviceOf({600}), RenderDeviceOf({700})});
  // `more_devices` starts at device 1, so its indexes are one lower than those of the collection:
  // 0 is the output with 500 and 501, 2 the output with 600, and 3 the output with 700.
  script.more_devices[0].sessions[1].state = AudioSessionStateInactive;
  script.more_devices[2].sessions[0].state = AudioSessionStateExpired;
  script.more_devices[3].active = false;
  return script;
}

// Paused and expired sessions are still listed with their state; only the inactive endpoint, with
// session 700, is left out.
TEST(CoreAudioSessionProbeTest, ListsThePlaybackSessionsOfEveryActiveOutput) {
  FakeAudioSystem system(MicrophonesAndOutputs());
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListPlaybackSessions()),
            (Delivered{{AudioSessionStateActive, 500},
                       {AudioSessionStateInactive, 501},
                       {AudioSessionStateExpired, 600}}));
  // Device numbers count microphones and outputs together, so the two outputs read are 1 and 3,
  // and device 4 leaves no entry.
  EXPECT_EQ(system.release_log(),
            (std::vector<std::string>{
                "control2#1.0", "control#1.0", "control2#1.1", "control#1.1",
                "sessions#1", "manager#1", "device#1", "control2#3.0",
                "control#3.0", "sessions#3", "manager#3", "device#3",
                "render-collection", "enumerator"}));
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

// An output's sessions never appear in a listing of microphones, nor is an
// output read for one.
TEST(CoreAudioSessionProbeTest, TheCaptureListingsReadNoOutput) {
  FakeAudioSystem system(MicrophonesAndOutputs());
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListCaptureSessions()),
            (Delivered{{AudioSessionStateActive, 100}}));
  EXPECT_EQ(Flatten(probe.ListAllCaptureSessions()),
            (Delivered{{AudioSessionStateActive, 100},
                       {AudioSessionStateActive, 200}}));
  // The log runs on over both calls: the first six entries come from the default listing, the
  // other twelve from the listing of every microphone. Devices 1 and 3, the active outputs, do not
  // appear in it.
  EXPECT_EQ(system.release_log(),
            (std::vector<std::string>{
                "control2#0", "control#0", "sessions", "manager", "device",
                "enumerator", "control2#0", "control#0", "sessions", "manager",
                "device", "control2#2.0", "control#2.0", "sessions#2",
                "manager#2", "device#2", "collection", "enumerator"}));
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

// Having no output is a valid answer, an empty list and not nullopt. The collection is still
// obtained and released, but no device is.
TEST(CoreAudioSessionProbeTest, NoOutputsListNoPlayback) {
  FakeAudioSystem system(Devices({DeviceOf({100}), DeviceOf({200})}));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListPlaybackSessions()), Delivered{});
  EXPECT_EQ(system.release_log(),
            (std::vector<std::string>{"render-collection", "enumerator"}));
}

TEST(CoreAudioSessionProbeTest, TheDefaultListingReadsOnlyTheDefaultEndpoint) {
  AudioScript script = Devices({DeviceOf({100}), DeviceOf({200})});
  script.default_device = 1;
  FakeAudioSystem system(script);
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  EXPECT_EQ(Flatten(probe.ListCaptureSessions()),
            (Delivered{{AudioSessionStateActive, 200}}));
  // There is no "collection" entry: the default listing asks for its endpoint directly instead of
  // searching through all of them.
  EXPECT_EQ(
      system.release_log(),
      (std::vector<std::string>{"control2#1.0", "control#1.0", "sessions#1",
                                "manager#1", "device#1", "enumerator"}));
}

// The middle session is one to be skipped, which must neither end the loop nor cause the index to
// be asked for again.
TEST(CoreAudioSessionProbeTest, AsksForEachIndexOnceInOrder) {
  FakeAudioSystem system(
      ThreeSessions(Unobtainable(Outcome::kFail, E_NOTIMPL)));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  probe.ListCaptureSessions();

  EXPECT_THAT(system.requested_sessions(), ElementsAre(0, 1, 2));
}

TEST(CoreAudioSessionProbeTest, BuildsTheWholeChainAfreshOnEveryCall) {
  FakeAudioSystem system(ThreeSessions(Session(200, AudioSessionStateActive)));
  CoreAudioSessionProbe probe(system.Factory(),
                              CoreAudioSessionProbe::ProcessFunctions());

  const auto first = Flatten(probe.ListCaptureSessions());
  // A copy taken before the second call and doubled below, so the later growth of the log does not
  // change it. Had the probe kept any object of the chain, the second half would be shorter than
  // the first.
  std::vector<std::string> twice = system.release_log();
  twice.insert(twice.end(), system.release_log().begin(),
               system.release_log().end());
  const auto second = Flatten(probe.ListCaptureSessions());

  EXPECT_EQ(first, second);
  EXPECT_EQ(system.release_log(), twice);
  EXPECT_THAT(system.UnbalancedObjects(), IsEmpty());
}

TEST(CoreAudioSessionProbeTest, RefusesMissingCollaborators) {
  // A usable factory as far as the constructor can tell, so that the exceptions further down can
  // only come from the process functions.
  const CoreAudioSessionProbe::EnumeratorFactory factory =
      [](IMMDeviceEnumerator** enumerator) {
        *enumerator = nullptr;
        return E_FAIL;
      };
  EXPECT_THROW(
      CoreAudioSessionProbe(nullptr, CoreAudioSessionProbe::ProcessFunctions()),
      std::invalid_argument);

  // Each of the three sets has a single function missing and keeps the defaults for the others, so
  // every check in the constructor is tested by itself.
  CoreAudioSessionProbe::ProcessFunctions no_open;
  no_open.open_process = nullptr;
  CoreAudioSessionProbe::ProcessFunctions no_query;
  no_query.query_full_process_image_name = nullptr;
  CoreAudioSessionProbe::ProcessFunctions no_close;
  no_close.close_handle = nullptr;
  for (const auto& functions : {no_open, no_query, no_close}) {
    EXPECT_THROW(CoreAudioSessionProbe(factory, functions),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace corvane
