#include "common/runtime/blocking_pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/log/log.h"
#include "common/log/thread_name.h"

namespace zorv_pellux_common::runtime::detail {

namespace {
constexpr std::string_view kTarget = "zorv_pellux_common::runtime";
}  // namespace

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex: all below.
  std::deque<BlockingJob> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
  // Set before the first submit, then read only.
  std::size_t max_threads = 1;
  std::chrono::milliseconds keep_alive{0};
};

void name_runtime_thread(const std::string& name) {
  logging::set_thread_name(name);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->max_threads = std::max<std::size_t>(1, max_threads);
  state_->keep_alive = keep_alive;
}

void BlockingPool::submit(BlockingJob job) {
  auto& pool = state_;
  std::unique_lock lock(pool->mutex);
  if (pool->stopped) {
    lock.unlock();
    job(aborted_error());
    return;
  }
  pool->jobs.push_back(std::move(job));
  if (pool->jobs.size() > pool->idle && pool->threads < pool->max_threads) {
    ++pool->threads;
    try {
      std::thread(thread_main, pool).detach();
    } catch (const std::system_error& e) {
      --pool->threads;
      logging::warn(kTarget, "Cannot start a blocking-pool thread", logging::field("error", e.what()));
      // The job waits for a thread that is already running; with none, its
      // caller would wait for ever, so it fails now.
      if (pool->threads == 0) {
        BlockingJob refused = std::move(pool->jobs.back());
        pool->jobs.pop_back();
        lock.unlock();
        refused(std::current_exception());
        return;
      }
    }
  }
  lock.unlock();
  pool->wake.notify_one();
}

void BlockingPool::stop() {
  std::deque<BlockingJob> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
  for (auto& job : dropped) job(aborted_error());
}

void BlockingPool::thread_main(std::shared_ptr<State> pool) {
  name_runtime_thread("runtime-blocking");
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    bool has_work = pool->wake.wait_for(lock, pool->keep_alive,
                                        [&] { return pool->stopped || !pool->jobs.empty(); });
    --pool->idle;
    if (!has_work || pool->stopped) break;
    BlockingJob job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    lock.unlock();
    job(nullptr);
    job = nullptr;  // drop what the job holds before waiting again
    lock.lock();
  }
  --pool->threads;
}

}  // namespace zorv_pellux_common::runtime::detail
