#ifndef CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CALL_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

#include "encodable_value.h"

namespace flutter {

// A call of a named method on a method channel, with its arguments.
template <typename T = EncodableValue>
class MethodCall {
 public:
  // `arguments` may be null for a call without arguments.
  MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
      : method_name_(method_name), arguments_(std::move(arguments)) {}

  virtual ~MethodCall() = default;

  MethodCall(MethodCall<T> const&) = delete;
  MethodCall& operator=(MethodCall<T> const&) = delete;

  const std::string& method_name() const { return method_name_; }

  // Null only if the call was made without arguments; a decoded call always
  // has them, a null value when the caller passed none.
  const T* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<T> arguments_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_METHOD_CALL_H_
