#include <standin/run_loop.h>

#include "src/platform/platform_message_window.h"

namespace corvane {

MessageWindowId CreateMessageWindow(MessageWindowProc proc, void* context) {
  return standin::CreateMessageWindow(proc, context);
}

void DestroyMessageWindow(MessageWindowId window) {
  standin::DestroyMessageWindow(window);
}

bool PostToMessageWindow(MessageWindowId window) {
  return standin::PostWindowMessage(window);
}

}  // namespace corvane
