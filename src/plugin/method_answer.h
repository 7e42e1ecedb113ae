#ifndef CORVANE_SRC_PLUGIN_METHOD_ANSWER_H_
#define CORVANE_SRC_PLUGIN_METHOD_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "src/plugin/channel_value.h"

namespace corvane {

// How a method call is answered: success with a value or without one (the
// Dart side receives null), an error with a code and a message and no
// details, or not-implemented; or later, from the platform thread, when
// the answer needs a look that must not hold that thread (the embedding
// keeps the call under `deferred_call` until EventDelivery::SendAnswer).
struct MethodAnswer {
  enum class Kind { kSuccess, kError, kNotImplemented, kDeferred };

  static MethodAnswer Success();
  static MethodAnswer Success(ChannelValue value);
  static MethodAnswer Error(std::string code, std::string message);
  static MethodAnswer NotImplemented();
  static MethodAnswer Deferred(uint64_t call);

  Kind kind = Kind::kSuccess;
  std::optional<ChannelValue> value;  // kSuccess only; none means null
  std::string error_code;
  std::string error_message;
  uint64_t deferred_call = 0;  // kDeferred only
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_METHOD_ANSWER_H_
