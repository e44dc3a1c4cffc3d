// Memory for the syntax nodes of one parse.
//
// A parse makes a node for nearly every token, and a tree is released all at
// once far more often than node by node. Taking every node of a parse from
// one bump-pointer arena makes creating a node a pointer increment and
// releasing a tree a handful of block frees, instead of a general-purpose
// allocation and free per node (which dominated parse time).
//
// Nodes stay individually shared: each node's control block holds a
// reference to the arena, so the arena lives until the last node of its
// parse is gone, on whatever thread that happens. The price is that a single
// node kept alive (a function value, a sink body) keeps its whole parse's
// node memory; trees are small next to the values programs build.
#ifndef OVRA_PARSER_NODE_ARENA_H_
#define OVRA_PARSER_NODE_ARENA_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace ovra::parser {

// Not thread-safe for allocation: one parse allocates on one thread.
// Releasing references to it is thread-safe (it is held by shared_ptr).
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // `bytes` of memory aligned to `align`, valid until the arena is destroyed.
  void* Allocate(size_t bytes, size_t align);

 private:
  static constexpr size_t kBlockSize = 32 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cur_ = nullptr;
  size_t left_ = 0;
};

// A standard allocator over a shared arena; deallocation is a no-op (the
// arena frees everything at its end).
template <typename T>
struct ArenaAllocator {
  using value_type = T;

  explicit ArenaAllocator(std::shared_ptr<NodeArena> a) : arena(std::move(a)) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT

  T* allocate(size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) {}

  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }

  std::shared_ptr<NodeArena> arena;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_NODE_ARENA_H_
