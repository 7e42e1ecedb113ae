#ifndef CORVANE_SRC_PLATFORM_PLATFORM_THREAD_CALLS_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_THREAD_CALLS_H_

#include "src/platform/platform_message_window.h"
#include "src/platform/platform_timers.h"

namespace corvane {

// The calls that reach the platform thread from the Windows plugin: its
// message-only window, and the thread timer it falls back on when no window
// can be made. The platform's own by default; a test substitutes some, to
// make one refuse or to count what goes through it. Plain function pointers,
// so that copying them never allocates.
struct PlatformThreadCalls {
  MessageWindowId (*create_window)(MessageWindowProc proc,
                                   void* context) = &CreateMessageWindow;
  void (*destroy_window)(MessageWindowId window) = &DestroyMessageWindow;
  bool (*post_to_window)(MessageWindowId window) = &PostToMessageWindow;
  PlatformTimerId (*arm_timer)(unsigned period_ms,
                               PlatformTimerProc proc,
                               void* context) = &ArmPlatformTimer;
  void (*kill_timer)(PlatformTimerId timer_id) = &KillPlatformTimer;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PLATFORM_THREAD_CALLS_H_
