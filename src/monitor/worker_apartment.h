#ifndef CORVANE_SRC_MONITOR_WORKER_APARTMENT_H_
#define CORVANE_SRC_MONITOR_WORKER_APARTMENT_H_

#include <functional>
#include <memory>

namespace corvane {

// What the worker thread joins for its whole life before its first pass
// (on Windows the multithreaded COM apartment, which the Core Audio probe
// needs). Join and Leave are called on the worker thread.
class WorkerApartment {
 public:
  virtual ~WorkerApartment() = default;

  // False when the thread cannot join; the worker then ends with no pass
  // and Leave is not called.
  virtual bool Join() = 0;
  virtual void Leave() = 0;
};

using ApartmentFactory = std::function<std::unique_ptr<WorkerApartment>()>;

}  // namespace corvane

#endif  // CORVANE_SRC_MONITOR_WORKER_APARTMENT_H_
