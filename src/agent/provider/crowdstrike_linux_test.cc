#include "agent/provider/crowdstrike.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_file.h"
#include "scratch_dir.h"

namespace ovra_vpn_client_agent::provider {
namespace {

using pellux_testing::ScratchDir;
using pellux_testing::write_fixture;

// Drops the file's pages from memory and tells whether they are out. The
// kernel may keep a page that is busy at that moment (locked, or still on its
// way to the disk), so the advice is given again until none is resident.
bool drop_from_memory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool out = false;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && fdatasync(fd) == 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) break;
      void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) break;
      // One byte a page; a page is resident when its lowest bit is set.
      std::vector<unsigned char> pages((size + page - 1) / page, 1);
      out = mincore(map, size, pages.data()) == 0 &&
            std::none_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
      munmap(map, size);
    }
  }
  close(fd);
  return out;
}

// The answer on the calling thread comes only where nothing on the way can
// wait: the file's file system found local by a read that was allowed to
// wait, its content in memory. Everything else is left to collect().
TEST(CrowdStrikeProviderTest, AnswersAtOnceOnlyWhereNothingWaits) {
  ScratchDir dir("crowdstrike");
  const std::string path = dir / "data.zta";
  // Larger than a file system may keep inside the file's inode, where it
  // would be read from memory whatever became of the file's own pages.
  const std::string text = "eyJ" + std::string(16 * 1024, 't');
  write_fixture(path, text + "\n");
  const CrowdStrikeProvider provider(path);
  const std::optional<CollectResult> token(std::in_place, text);

  EXPECT_FALSE(provider.collect_now().has_value()) << "nothing is known of the file system yet";
  ASSERT_EQ(provider.collect_blocking(), CollectResult(text));
  EXPECT_EQ(provider.collect_now(), token);

  // Content dropped from memory: reading it would wait for the disk, which
  // a failing disk makes for good. (A memory file system keeps it.)
  struct statfs fs {};
  ASSERT_EQ(statfs(path.c_str(), &fs), 0);
  if (fs.f_type != 0x01021994 /* tmpfs */) {
    // A fast disk may bring the content back between the read's start and
    // its check, and then nothing waited; it cannot do so every time, where
    // a read that waits would answer every time.
    bool left_to_collect = false;
    for (int attempt = 0; attempt < 5 && !left_to_collect; ++attempt) {
      ASSERT_TRUE(drop_from_memory(path));
      const auto now = provider.collect_now();
      left_to_collect = !now.has_value();
      if (now) {
        EXPECT_EQ(now, token);
      }
    }
    EXPECT_TRUE(left_to_collect);
    ASSERT_EQ(provider.collect_blocking(), CollectResult(text));
    EXPECT_EQ(provider.collect_now(), token);
  }

  // A failure is told by the road that may wait.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(provider.collect_now().has_value());
  write_fixture(path, "not a token");
  EXPECT_TRUE(provider.collect_now().has_value()) << "a new file on the same file system";
}

}  // namespace
}  // namespace ovra_vpn_client_agent::provider
