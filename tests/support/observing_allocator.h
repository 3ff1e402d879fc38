// An allocator for tests of memory that must be wiped: it looks at every block
// as it is handed back (after the owner's wipe, before it is freed) and
// remembers its size and whether all of it was zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace pellux_testing {

struct ReleasedBlock {
  std::size_t size;  // in bytes
  bool all_zero;
};

// Every block released through an ObservingAllocator, oldest first; tests
// clear it before the code they look at runs.
inline std::vector<ReleasedBlock>& released_blocks() {
  static std::vector<ReleasedBlock> blocks;
  return blocks;
}

template <class T>
struct ObservingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ObservingAllocator<U>;
  };
  ObservingAllocator() = default;
  template <class U>
  ObservingAllocator(const ObservingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    released_blocks().push_back(
        {n * sizeof(T), std::all_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b == 0; })});
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ObservingAllocator<U>&) const { return true; }
};

}  // namespace pellux_testing
