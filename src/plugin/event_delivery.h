#ifndef CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_
#define CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_

#include <cstdint>

#include "src/plugin/channel_value.h"
#include "src/plugin/method_answer.h"

namespace corvane {

// What an embedding does to hand work from other threads to its platform
// thread, and to send events out on its event channel. MeetingProtocol
// keeps what waits for the platform thread (the events from the monitor's
// worker) and decides what goes out; the embedding carries one request,
// "drain now", to its platform thread, which then calls
// MeetingProtocol::DrainOnPlatformThread: the one entry point for all that
// other threads hand off, so that whatever else comes to wait there later
// travels the same way. It sends what it is given.
class EventDelivery {
 public:
  virtual ~EventDelivery() = default;

  // Platform thread: monitoring is about to begin. False when the embedding
  // has no way to reach its platform thread: the start then fails and
  // nothing runs. An embedding that drains on a periodic timer instead arms
  // it here.
  virtual bool MonitoringStarting() { return true; }
  // Platform thread: monitoring ended, or a start failed after
  // MonitoringStarting.
  virtual void MonitoringStopped() {}

  // Any thread: something now waits for the platform thread where nothing
  // did (or, from the platform thread, a drain left something for the next
  // one). Asks the platform thread to call DrainOnPlatformThread once,
  // soon. The protocol asks once until that
  // drain has begun, however much is handed off meanwhile, so one request
  // is in flight at most. Must not block and must not call into the
  // protocol. False when the request could not be made (the protocol asks
  // again with what comes next).
  virtual bool RequestDrain() = 0;

  // Platform thread, from DrainOnPlatformThread, while a listener is
  // attached: one event map for the event channel.
  virtual void SendEvent(const ChannelValue& event) = 0;

  // Platform thread, from DrainOnPlatformThread: the answer of the call that
  // HandleMethodCall deferred as `call` (never kDeferred itself).
  virtual void SendAnswer(uint64_t call, const MethodAnswer& answer) = 0;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_
