#include "flutter/engine_method_result.h"

#include <string>
#include <utility>

#include "standin/wrapper_diagnostics.h"

namespace flutter {
namespace internal {

ReplyManager::ReplyManager(BinaryReply reply_handler)
    : reply_handler_(std::move(reply_handler)) {}

ReplyManager::~ReplyManager() {
  // Not answered for its handler: by now the engine may have gone, and the
  // engine's handle of the message stays unanswered.
  if (reply_handler_) {
    standin::WriteWrapperDiagnostic(
        "Warning: Failed to respond to a message. This is a memory leak.");
  }
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_handler_) {
    standin::WriteWrapperDiagnostic(
        "Error: only one of Success, Error or NotImplemented may be called, "
        "once; ignoring the repeated answer.");
    return;
  }
  // Cleared before the reply runs, so that an answer given from inside it
  // counts as a repeat.
  BinaryReply reply = std::move(reply_handler_);
  // Moving from the handler need not leave it empty; this assignment does.
  reply_handler_ = nullptr;
  if (data == nullptr || data->empty()) {
    reply(nullptr, 0);
  } else {
    reply(data->data(), data->size());
  }
}

}  // namespace internal
}  // namespace flutter
