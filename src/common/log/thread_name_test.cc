/*
 * Tests thread names and numbers, using threads that are started and joined within each test: the
 * main thread reads "main", a new thread reads empty until it names itself, an overlong name is
 * cut without splitting a UTF-8 character, and numbers follow the order in which threads first
 * ask.
 */
#include "common/log/thread_name.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zorv_pellux_common::logging {
namespace {

TEST(ThreadTest, MainThreadIsMainAndOthersAreUnnamedUntilTheyNameThemselves) {
  EXPECT_EQ(thread_name(), "main");
  std::string before, after;
  std::thread([&] {
    before = std::string(thread_name());
    set_thread_name("worker-7");
    after = std::string(thread_name());
  }).join();
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "worker-7");
  EXPECT_EQ(thread_name(), "main");
}

TEST(ThreadTest, AnOverlongNameIsCutAtACharacterBoundary) {
  // 62 ASCII bytes, then "é" (2 bytes) across the limit of 63.
  const std::string name = std::string(62, 'n') + "\xC3\xA9" + "tail";
  std::string kept, exact;
  std::thread([&] {
    set_thread_name(name);
    kept = std::string(thread_name());
    set_thread_name(name.substr(0, kMaxThreadNameBytes));
    exact = std::string(thread_name());
  }).join();
  // Byte 63 is the continuation byte of "é", so the cut backs up to 62 and drops its lead byte
  // too.
  EXPECT_EQ(kept, std::string(62, 'n'));
  EXPECT_EQ(exact.size(), kMaxThreadNameBytes);
}

TEST(ThreadTest, NumbersFollowTheOrderOfFirstUseAndStayFixed) {
  const std::uint64_t mine = thread_number();
  std::uint64_t first = 0, second = 0;
  std::thread([&] { first = thread_number(); }).join();
  std::thread([&] { second = thread_number(); }).join();
  EXPECT_GT(first, mine);
  // Each thread asks straight away and is joined before the next starts, so the second takes the
  // next number.
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(thread_number(), mine);
}

}  // namespace
}  // namespace zorv_pellux_common::logging
