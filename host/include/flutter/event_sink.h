#ifndef CORVANE_HOST_INCLUDE_FLUTTER_EVENT_SINK_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_EVENT_SINK_H_

#include <string>

#include "encodable_value.h"

namespace flutter {

// The platform end of one Dart event stream.
template <typename T = EncodableValue>
class EventSink {
 public:
  EventSink() = default;
  virtual ~EventSink() = default;

  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Sends one event.
  void Success(const T& event) { SuccessInternal(&event); }

  // Sends one null event.
  void Success() { SuccessInternal(nullptr); }

  // Sends one error event.
  void Error(const std::string& error_code,
             const std::string& error_message,
             const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }

  // Sends one error event without details.
  void Error(const std::string& error_code,
             const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  // Ends the Dart stream.
  void EndOfStream() { EndOfStreamInternal(); }

 protected:
  virtual void SuccessInternal(const T* event = nullptr) = 0;

  virtual void ErrorInternal(const std::string& error_code,
                             const std::string& error_message,
                             const T* error_details) = 0;

  virtual void EndOfStreamInternal() = 0;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_EVENT_SINK_H_
