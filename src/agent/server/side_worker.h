// A thread of its own that takes work off the completion-queue thread, in
// order. The agent has two: the MetricWriter's, which writes the metric
// events of answered calls, and the server's, which runs a call's collection
// while the queue thread has other calls to serve.
//
// A call's own work (the CrowdStrike read of a file that nothing can make
// wait: a path walk, a read and their system calls) costs the queue thread
// less than handing it over when few calls are in progress, so it stays
// inline then. With many calls at once that work holds up every call queued
// behind it; done on the server's worker, it overlaps with the queue
// thread's reading and writing of the other calls.
//
// What callers may rely on:
// - post() queues a job and runs it on the worker thread in order; it returns
//   false, leaving the job unrun, when the worker has no thread or has been
//   stopped, so that the caller runs it itself.
// - The thread is started by the first job posted, not when the worker is
//   made: the agent makes its workers while it starts, where each thread
//   started delays the first answer. A worker whose thread could not be
//   started stays without one.
// - The thread is woken only when it is waiting: a busy worker takes the next
//   jobs without a wake-up per job. With a gathering time, a woken worker
//   first waits that long for more jobs, so that a steady trickle wakes it a
//   few times per second rather than per job.
// - stop() runs every job posted before it, then ends the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/thread_start.h"

namespace ovra_vpn_client_agent::server {

class SideWorker {
 public:
  using Job = std::function<void()>;

  // `name` names its thread; the gathering time passes on `clock`.
  SideWorker(std::string name, std::shared_ptr<const zorv_pellux_common::Clock> clock,
             std::chrono::milliseconds gathering = std::chrono::milliseconds::zero());
  ~SideWorker();
  SideWorker(const SideWorker&) = delete;
  SideWorker& operator=(const SideWorker&) = delete;

  [[nodiscard]] bool post(Job job);
  void stop();

 private:
  void run_until_stopped();

  const std::string name_;
  const std::shared_ptr<const zorv_pellux_common::Clock> clock_;
  const std::chrono::milliseconds gathering_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Job> queued_;
  bool waiting_ = false;
  bool stopping_ = false;
  bool started_ = false;  // a thread was asked for
  bool running_ = false;  // and there is one
  zorv_pellux_common::Thread thread_;
};

}  // namespace ovra_vpn_client_agent::server
