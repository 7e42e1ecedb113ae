#ifndef CORVANE_HOST_INCLUDE_FLUTTER_METHOD_RESULT_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_METHOD_RESULT_H_

#include <string>

#include "encodable_value.h"

namespace flutter {

// The answer to one method call. Exactly one of the public functions is
// called, once.
template <typename T = EncodableValue>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;

  MethodResult(MethodResult const&) = delete;
  MethodResult& operator=(MethodResult const&) = delete;

  void Success(const T& result) { SuccessInternal(&result); }

  // A success without a value (null on the Dart side).
  void Success() { SuccessInternal(nullptr); }

  void Error(const std::string& error_code,
             const std::string& error_message,
             const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }

  // An error without details.
  void Error(const std::string& error_code,
             const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  void NotImplemented() { NotImplementedInternal(); }

 protected:
  // `result` is null for a success without a value.
  virtual void SuccessInternal(const T* result) = 0;

  // `error_details` is null for an error without details.
  virtual void ErrorInternal(const std::string& error_code,
                             const std::string& error_message,
                             const T* error_details) = 0;

  virtual void NotImplementedInternal() = 0;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_METHOD_RESULT_H_
