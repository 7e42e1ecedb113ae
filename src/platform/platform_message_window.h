#ifndef CORVANE_SRC_PLATFORM_PLATFORM_MESSAGE_WINDOW_H_
#define CORVANE_SRC_PLATFORM_PLATFORM_MESSAGE_WINDOW_H_

#include <cstdint>

namespace corvane {

// A message-only window of the platform thread, which other threads post
// to so that work runs on the platform thread at once: a window of
// HWND_MESSAGE on Windows, the stand-in run loop's on the native build.
// Its procedure runs on the thread that made the window, whenever that
// thread's message loop dispatches a message posted to it (a loop with no
// window filter, as Flutter's runner pumps, dispatches them too).
using MessageWindowId = std::uintptr_t;
using MessageWindowProc = void (*)(void* context);

// The calling thread's new window, which calls `proc(context)` once for each
// message posted to it. Returns 0 when the system makes none (or `proc` is
// null). Allocates no memory of the plugin's own.
MessageWindowId CreateMessageWindow(MessageWindowProc proc, void* context);

// On the thread that made it: the window goes, and its procedure is never
// called again, not even for a message posted before (a destroyed window
// gets no messages).
void DestroyMessageWindow(MessageWindowId window);

// From any thread: posts one message to the window. False when it cannot be
// posted: the window is gone, or its thread's queue is full (Windows holds
// 10,000 posted messages per thread by default).
bool PostToMessageWindow(MessageWindowId window);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PLATFORM_MESSAGE_WINDOW_H_
