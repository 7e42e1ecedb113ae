/*
 * Adapts a pair of std::function objects to the StreamHandler interface, so a stream can be served
 * without writing a subclass. The base's public calls reach the overrides here, which pass the
 * stored function's answer back unchanged.
 */
#ifndef CORVANE_HOST_INCLUDE_FLUTTER_EVENT_STREAM_HANDLER_FUNCTIONS_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_EVENT_STREAM_HANDLER_FUNCTIONS_H_

#include <functional>
#include <memory>
#include <utility>

#include "encodable_value.h"
#include "event_sink.h"
#include "event_stream_handler.h"

namespace flutter {

template <typename T = EncodableValue>
using StreamHandlerListen =
    std::function<std::unique_ptr<StreamHandlerError<T>>(
        const T* arguments,
        std::unique_ptr<EventSink<T>>&& events)>;

template <typename T = EncodableValue>
using StreamHandlerCancel =
    std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments)>;

// A StreamHandler made of two functions. A missing function answers its
// call with an error.
template <typename T = EncodableValue>
class StreamHandlerFunctions : public StreamHandler<T> {
 public:
  StreamHandlerFunctions(StreamHandlerListen<T> on_listen,
                         StreamHandlerCancel<T> on_cancel)
      : on_listen_(std::move(on_listen)), on_cancel_(std::move(on_cancel)) {}

  ~StreamHandlerFunctions() override = default;

  StreamHandlerFunctions(const StreamHandlerFunctions&) = delete;
  StreamHandlerFunctions& operator=(const StreamHandlerFunctions&) = delete;

 protected:
  std::unique_ptr<StreamHandlerError<T>> OnListenInternal(
      const T* arguments,
      std::unique_ptr<EventSink<T>>&& events) override {
    // Calling an empty std::function would throw std::bad_function_call. On this path `events` is
    // not moved from, so the sink stays with the caller.
    if (!on_listen_) {
      return std::make_unique<StreamHandlerError<T>>(
          "error", "No OnListen handler set", nullptr);
    }
    // std::move is only a cast here: the sink changes owner when the function itself moves out of
    // `events`.
    return on_listen_(arguments, std::move(events));
  }

  std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(
      const T* arguments) override {
    // Checked apart from listen: with (f, nullptr), a listen returns f's answer, a cancel the
    // error.
    if (!on_cancel_) {
      return std::make_unique<StreamHandlerError<T>>(
          "error", "No OnCancel handler set", nullptr);
    }
    return on_cancel_(arguments);
  }

 private:
  // Anything the functions capture by reference must outlive this object.
  StreamHandlerListen<T> on_listen_;
  StreamHandlerCancel<T> on_cancel_;
};

}  // namespace flutter

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_EVENT_STREAM_HANDLER_FUNCTIONS_H_
