#ifndef CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_
#define CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_

#include "src/plugin/channel_value.h"

namespace corvane {

// What an embedding does to carry the protocol's events from the worker to
// its platform thread and out on its event channel. MeetingProtocol queues
// the events and decides which go out; the embedding only says when its
// platform thread drains the queue (MeetingProtocol::DeliverQueuedEvents)
// and sends what it is given.
class EventDelivery {
 public:
  virtual ~EventDelivery() = default;

  // Platform thread: monitoring began or ended (a periodic drain, such as
  // a timer, runs only in between).
  virtual void MonitoringStarted() {}
  virtual void MonitoringStopped() {}

  // The monitor's worker: an event joined the queue. Must not block and
  // must not call into the protocol; an embedding that drains at once asks
  // its platform thread to. It may throw only what allocation throws.
  virtual void EventQueued() {}

  // Platform thread, from DeliverQueuedEvents, while a listener is
  // attached: one event map for the event channel.
  virtual void SendEvent(const ChannelValue& event) = 0;
};

}  // namespace corvane

#endif  // CORVANE_SRC_PLUGIN_EVENT_DELIVERY_H_
