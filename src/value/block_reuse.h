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

namespace ovra {

inline constexpr bool kReuseBlocks = OVRA_REUSE_BLOCKS != 0;

}  // namespace ovra

#endif  // OVRA_VALUE_BLOCK_REUSE_H_
