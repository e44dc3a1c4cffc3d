/*
 * Carves each request from the newest block; starting another block abandons whatever space the
 * previous one had left.
 */
#include "parser/node_arena.h"

#include <cstdint>

namespace ovra::parser {

void* NodeArena::Allocate(size_t bytes, size_t align) {
  size_t pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
  if (cur_ == nullptr || pad + bytes > left_) {
    // The extra align bytes guarantee the request still fits after padding the new block's start.
    size_t size = bytes + align > kBlockSize ? bytes + align : kBlockSize;
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    cur_ = blocks_.back().get();
    left_ = size;
    pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
  }
  std::byte* p = cur_ + pad;
  cur_ = p + bytes;
  left_ -= pad + bytes;
  return p;
}

}  // namespace ovra::parser
