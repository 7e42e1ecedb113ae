#ifndef CORVANE_FUZZ_SPLIT_PROBES_H_
#define CORVANE_FUZZ_SPLIT_PROBES_H_

#include <memory>
#include <utility>

#include "src/catalogue/utf16_string.h"
#include "src/monitor/capture_session_probe.h"
#include "support/scripted_probe.h"

namespace corvane_fuzz {

// The probes of one plugin: those of its monitors and those of its looks
// at the sessions (getCaptureSessions), each kind behind a script of its
// own that is told the same story, so that an input can hold either kind
// alone: a look that hangs is answered when it runs out of time, a pass
// that hangs holds no call of the platform thread.
class SplitProbes {
 public:
  using ProbeScript = corvane_test::ProbeScript;

  // The factory to register the plugin with. The plugin makes every probe
  // on the platform thread, inside the handler of the call it is for.
  corvane::ProbeFactory Factory() const {
    return [state = state_] {
      if (!state->making_looks) {
        return corvane_test::MakeScriptedProbe(state->monitors);
      }
      ++state->looks_made;
      return corvane_test::MakeScriptedProbe(state->looks);
    };
  }

  // Around a call that may begin a look: the probes made meanwhile are
  // looks'.
  void MakingLooks(bool looks) { state_->making_looks = looks; }

  void SetAnswer(const corvane_test::ProbeAnswer& answer) {
    state_->monitors->SetAnswer(answer);
    state_->looks->SetAnswer(answer);
  }

  void SetProcessName(uint32_t process_id, const corvane::Utf16String& name) {
    state_->monitors->SetProcessName(process_id, name);
    state_->looks->SetProcessName(process_id, name);
  }

  // The probes made for looks so far: one for each look begun.
  int looks_made() const { return state_->looks_made; }

  ProbeScript& monitors() const { return *state_->monitors; }
  ProbeScript& looks() const { return *state_->looks; }

 private:
  struct State {
    std::shared_ptr<ProbeScript> monitors = std::make_shared<ProbeScript>();
    std::shared_ptr<ProbeScript> looks = std::make_shared<ProbeScript>();
    // Platform thread only.
    bool making_looks = false;
    int looks_made = 0;
  };

  // Shared with the factory, which the plugin may keep longer than the
  // harness keeps this.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_SPLIT_PROBES_H_
