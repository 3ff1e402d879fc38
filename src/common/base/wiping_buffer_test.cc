#include "common/base/wiping_buffer.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "observing_allocator.h"

namespace {

using pellux_testing::ObservingAllocator;
using pellux_testing::released_blocks;
using zorv_pellux_common::wiping_buffer::BasicWipingBuffer;
using zorv_pellux_common::wiping_buffer::WipingBuffer;

using Observed = BasicWipingBuffer<ObservingAllocator<char>>;

class WipingBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { released_blocks().clear(); }

  // Every block released so far was wiped over its whole capacity.
  void ExpectAllReleasedWiped(std::size_t at_least) {
    ASSERT_GE(released_blocks().size(), at_least);
    for (const auto& block : released_blocks()) {
      EXPECT_TRUE(block.all_zero) << "a block of " << block.size << " bytes kept its contents";
    }
  }
};

TEST_F(WipingBufferTest, EveryReleasedBlockIsZeroedOverItsWholeCapacity) {
  {
    Observed secret(std::string(40, 's'));
    secret.reserve(100);          // moves the bytes: the old block goes back
    secret.append("more secret");  // within capacity: no release
    secret.resize(300);            // moves again
    Observed copy = secret;        // a second block with the same bytes
    copy.clear();                  // released at once
    Observed moved = std::move(secret);
    moved = Observed(std::string(10, 'x'));  // the block it held goes back
    EXPECT_EQ(moved.view(), std::string(10, 'x'));
  }
  // 40 -> 100, 100 -> 300, the copy, the moved-over 300, and the last one.
  ExpectAllReleasedWiped(5);
}

TEST_F(WipingBufferTest, SmallContentsStillLiveInWipedHeapMemory) {
  // A one-byte secret would sit inside a std::string object; here it cannot.
  { Observed pin("7"); }
  ASSERT_EQ(released_blocks().size(), 1u);
  EXPECT_TRUE(released_blocks()[0].all_zero);
}

TEST(WipingBuffer, HoldsAndComparesItsBytes) {
  WipingBuffer a("pass\0word");
  EXPECT_EQ(a.view(), "pass");  // a C text stops at its NUL
  WipingBuffer b(std::string_view("pass\0word", 9));
  EXPECT_EQ(b.size(), 9u);
  EXPECT_EQ(b.view(), std::string_view("pass\0word", 9));
  EXPECT_FALSE(a == b);
  b.resize(4);
  EXPECT_TRUE(a == b);
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 0u);
}

}  // namespace
