#ifndef CORVANE_HOST_LINUX_SRC_STAND_IN_THREAD_CHECK_H_
#define CORVANE_HOST_LINUX_SRC_STAND_IN_THREAD_CHECK_H_

#include "flutter_linux/fl_binary_messenger.h"

// Counts (and warns about) a call of `function` made off the thread that
// created `messenger`, when it is the stand-in engine; channel functions
// that do not reach the messenger call it themselves.
void stand_in_fl_check_thread(FlBinaryMessenger* messenger,
                              const char* function);

#endif  // CORVANE_HOST_LINUX_SRC_STAND_IN_THREAD_CHECK_H_
