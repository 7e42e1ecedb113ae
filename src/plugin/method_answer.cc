/*
 * Builds each kind of answer from a default-constructed MethodAnswer and sets just the fields that
 * kind uses, so the others keep the defaults declared in the struct.
 */
#include "src/plugin/method_answer.h"

#include <utility>

namespace corvane {

MethodAnswer MethodAnswer::Success() {
  // kind starts as kSuccess and value as empty, so nothing needs setting.
  return MethodAnswer();
}

MethodAnswer MethodAnswer::Success(ChannelValue value) {
  MethodAnswer answer;
  answer.value = std::move(value);
  return answer;
}

MethodAnswer MethodAnswer::Error(std::string code, std::string message) {
  MethodAnswer answer;
  answer.kind = Kind::kError;
  answer.error_code = std::move(code);
  answer.error_message = std::move(message);
  return answer;
}

MethodAnswer MethodAnswer::NotImplemented() {
  MethodAnswer answer;
  answer.kind = Kind::kNotImplemented;
  return answer;
}

MethodAnswer MethodAnswer::Deferred(uint64_t call) {
  MethodAnswer answer;
  answer.kind = Kind::kDeferred;
  answer.deferred_call = call;
  return answer;
}

}  // namespace corvane
