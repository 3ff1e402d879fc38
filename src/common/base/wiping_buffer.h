// A byte buffer for secrets (passwords, MFA codes, the files that hold them):
// every block of memory it ever owned is overwritten with zero bytes, over its
// whole capacity, before it goes back to the allocator. That covers growth
// (the old block is wiped when the bytes move), clear(), assignment and
// destruction. Moving a buffer hands its block over without copying it.
//
// There is deliberately no small-buffer optimisation: a secret never lives
// inside the object itself, where a plain std::string would leave it behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace zorv_pellux_common::wiping_buffer {

// Zeroes `size` bytes at `data` in a way the compiler may not drop.
void wipe(void* data, std::size_t size) noexcept;

// An allocator that wipes each block before handing it back to `Upstream`
// (std::allocator in product code; tests put an observer there).
template <class T, class Upstream = std::allocator<T>>
struct WipingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other =
        WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  WipingAllocator() noexcept = default;
  template <class U, class V>
  WipingAllocator(const WipingAllocator<U, V>&) noexcept {}

  T* allocate(std::size_t n) { return Upstream().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    Upstream().deallocate(p, n);
  }

  template <class U, class V>
  bool operator==(const WipingAllocator<U, V>&) const noexcept {
    return true;
  }
};

template <class Upstream = std::allocator<char>>
class BasicWipingBuffer {
 public:
  BasicWipingBuffer() = default;
  explicit BasicWipingBuffer(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

  BasicWipingBuffer(const BasicWipingBuffer&) = default;
  BasicWipingBuffer& operator=(const BasicWipingBuffer&) = default;
  BasicWipingBuffer(BasicWipingBuffer&&) noexcept = default;
  // The vector's assignments release our old block through the allocator, so
  // it is wiped too.
  BasicWipingBuffer& operator=(BasicWipingBuffer&&) noexcept = default;
  ~BasicWipingBuffer() = default;

  std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  const char* data() const noexcept { return bytes_.data(); }
  char* data() noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  bool empty() const noexcept { return bytes_.empty(); }

  void append(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Grows or shrinks the contents; new bytes are zero.
  void resize(std::size_t size) { bytes_.resize(size); }
  void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  // Wipes the contents and gives the memory back.
  void clear() noexcept { Bytes().swap(bytes_); }

  friend bool operator==(const BasicWipingBuffer& a, const BasicWipingBuffer& b) noexcept {
    return a.view() == b.view();
  }

 private:
  using Bytes = std::vector<char, WipingAllocator<char, Upstream>>;
  Bytes bytes_;
};

using WipingBuffer = BasicWipingBuffer<>;

}  // namespace zorv_pellux_common::wiping_buffer
