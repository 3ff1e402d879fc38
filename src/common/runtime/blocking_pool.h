// The runtime's pool of threads for blocking calls (see run_blocking in
// runtime.h). Internal to the runtime.
//
// Threads start on demand, up to a limit, and an idle one ends after the
// keep-alive time. Pool threads are detached and share the pool's state, so a
// thread stuck in a call outlives the pool object safely.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/base/clock.h"
#include "common/runtime/runtime_internal.h"

namespace zorv_pellux_common::runtime::detail {

class BlockingPool {
 public:
  // An idle thread ends after `keep_alive` on `clock`.
  BlockingPool(std::shared_ptr<const Clock> clock, std::size_t max_threads, std::chrono::milliseconds keep_alive);

  // Queues `job` for a pool thread, starting one when no idle thread can take
  // it. Refuses the job at once (calls it with the reason) after stop(), or
  // when no thread runs and none can be started.
  void submit(BlockingJob job);

  // Refuses every queued job and every later one with operation_aborted and
  // lets idle threads end; jobs already running finish on their own.
  void stop();

 private:
  struct State;
  static void thread_main(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace zorv_pellux_common::runtime::detail
