// Whether freed memory blocks may be kept for reuse. The interpreter and the
// engine keep blocks of their hot objects (texts, method groups, monitors)
// on the thread that freed them; under the address sanitizer every block
// goes back to the heap at once instead, so that a use after free is still
// caught.
#ifndef OVRA_VALUE_BLOCK_REUSE_H_
#define OVRA_VALUE_BLOCK_REUSE_H_

#if defined(__SANITIZE_ADDRESS__)
#define OVRA_REUSE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVRA_REUSE_BLOCKS 0
#endif
#endif
#ifndef OVRA_REUSE_BLOCKS
#define OVRA_REUSE_BLOCKS 1
#endif

#include <cstddef>
#include <new>

namespace ovra {

inline constexpr bool kReuseBlocks = OVRA_REUSE_BLOCKS != 0;

// An allocator whose single objects come from `Blocks<sizeof(T)>`, a pool
// of blocks of one size (static `void* Take()` and `void Give(void*)`), and
// whose arrays come from the heap. allocate_shared makes its value and
// counts as one such object, so a shared value is one pooled block.
template <class T, template <size_t> class Blocks>
struct BlockAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = BlockAllocator<U, Blocks>;
  };
  // The pools' blocks come from plain operator new.
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U, Blocks>&) {}
  T* allocate(size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(Blocks<sizeof(T)>::Take());
  }
  void deallocate(T* p, size_t n) {
    if (n != 1) {
      ::operator delete(p);
      return;
    }
    Blocks<sizeof(T)>::Give(p);
  }
  template <class U>
  bool operator==(const BlockAllocator<U, Blocks>&) const {
    return true;
  }
};

}  // namespace ovra

#endif  // OVRA_VALUE_BLOCK_REUSE_H_
