#include "flutter/engine_method_result.h"

#include <exception>
#include <iostream>
#include <utility>

namespace flutter {
namespace internal {

ReplyManager::ReplyManager(BinaryReply reply_handler)
    : reply_handler_(std::move(reply_handler)) {}

ReplyManager::~ReplyManager() {
  if (!reply_handler_) {
    return;
  }
  std::cerr << "Warning: a method call was never answered; sending an empty "
               "reply so that the engine can release it."
            << std::endl;
  try {
    SendResponseData(nullptr);
  } catch (const std::exception& e) {
    std::cerr << "Error: the empty reply failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: the empty reply failed." << std::endl;
  }
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_handler_) {
    std::cerr << "Error: only one of Success, Error or NotImplemented may be "
                 "called, once; ignoring the repeated answer."
              << std::endl;
    return;
  }
  // Cleared before the reply runs, so that an answer given from inside it
  // counts as a repeat.
  BinaryReply reply = std::move(reply_handler_);
  reply_handler_ = nullptr;
  if (data == nullptr || data->empty()) {
    reply(nullptr, 0);
  } else {
    reply(data->data(), data->size());
  }
}

}  // namespace internal
}  // namespace flutter
