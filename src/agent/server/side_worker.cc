/*
 * Runs posted jobs, in posting order, on one thread started by the first post. post() appends
 * under mu_ and notifies only when the thread is parked; run_until_stopped() swaps out the whole
 * queue under the lock and runs that batch unlocked, so posts made meanwhile only append. stop()
 * sets stopping_ and joins, and the loop returns only once the queue is empty.
 */
#include "agent/server/side_worker.h"

#include <utility>


namespace ovra_vpn_client_agent::server {

SideWorker::SideWorker(std::string name, std::shared_ptr<const zorv_pellux_common::Clock> clock,
                       std::chrono::milliseconds gathering)
    : name_(std::move(name)), clock_(std::move(clock)), gathering_(gathering) {}

SideWorker::~SideWorker() { stop(); }

bool SideWorker::post(Job job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  if (!started_) {
    started_ = true;
    // It waits for the lock before it looks at the queue. Without a thread
    // every job is run by its poster.
    if (auto thread = zorv_pellux_common::start_thread(name_, [this] { run_until_stopped(); })) {
      thread_ = std::move(*thread);
      running_ = true;
    }
  }
  // A failed start leaves started_ set and running_ clear, so every later post returns false
  // without trying again.
  if (!running_) return false;
  queued_.push_back(std::move(job));
  const bool wake = waiting_;
  lock.unlock();
  if (wake) wake_.notify_one();
  return true;
}

void SideWorker::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SideWorker::run_until_stopped() {
  std::vector<Job> running;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (queued_.empty()) {
        waiting_ = true;
        wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        waiting_ = false;
        if (gathering_ > std::chrono::milliseconds::zero()) {
          zorv_pellux_common::wait_until(wake_, lock, *clock_, clock_->now() + gathering_, [this] { return stopping_; });
        }
      }
      // The queue is empty here only after stop() woke the wait; jobs still queued at stop are run
      // on earlier passes first.
      if (queued_.empty()) return;  // stopping, every job run
      running.swap(queued_);
    }
    for (auto& job : running) job();
    running.clear();
  }
}

}  // namespace ovra_vpn_client_agent::server
