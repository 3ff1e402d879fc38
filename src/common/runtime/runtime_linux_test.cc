// The runtime's worker count under a Linux affinity mask (sched_setaffinity).
#include "common/runtime/runtime.h"

#include <sched.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace zorv_pellux_common::runtime {
namespace {

// A process confined to a few CPUs gets a worker per CPU it may use, not per
// CPU of the machine, and never fewer than kMinWorkers.
TEST(RuntimeTest, DefaultWorkersFollowTheCpusTheProcessMayUse) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  }
  struct Case {
    std::size_t cpus;
    std::size_t workers;
  };
  for (const Case c : {Case{1, kMinWorkers}, Case{2, 2}, Case{3, 3}}) {
    if (allowed.size() < c.cpus) continue;  // this machine lets the test use fewer
    const std::string counts = pellux_testing::in_child(
        [&] {
          cpu_set_t set;
          CPU_ZERO(&set);
          for (std::size_t i = 0; i < c.cpus; ++i) CPU_SET(allowed[i], &set);
          if (sched_setaffinity(0, sizeof set, &set) != 0) return std::string("sched_setaffinity failed");
          Runtime rt(zorv_pellux_common::real_clock());
          return std::to_string(default_worker_count()) + " " + std::to_string(rt.worker_count());
        },
        /*drop=*/false);
    const std::string expected = std::to_string(c.workers) + " " + std::to_string(c.workers);
    EXPECT_EQ(counts, expected) << "confined to " << c.cpus << " CPUs";
  }
}

}  // namespace
}  // namespace zorv_pellux_common::runtime
