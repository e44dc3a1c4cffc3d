#include "interpreter/depth_guard.h"

#include <pthread.h>

#include <cstdint>

namespace ovra::interpreter {

namespace {

thread_local int depth = 0;
// Lowest usable stack address of this thread plus the reserve; 0 until the
// thread's stack bounds were read, 1 when they cannot be known.
thread_local uintptr_t stack_floor = 0;

uintptr_t StackFloor() {
  if (stack_floor != 0) return stack_floor;
  pthread_attr_t attr;
  stack_floor = 1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
      uintptr_t low = reinterpret_cast<uintptr_t>(addr);
      // Keep the reserve, but never more than a quarter of a small stack.
      size_t reserve = kStackReserve;
      if (reserve > size / 4) reserve = size / 4;
      stack_floor = low + reserve;
    }
    pthread_attr_destroy(&attr);
  }
  return stack_floor;
}

}  // namespace

DepthGuard::DepthGuard() {
  ++depth;
  // The frame address, not a local's: sanitizers may move locals off the stack.
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  ok_ = depth <= kMaxCallDepth && here > StackFloor();
}

DepthGuard::~DepthGuard() { --depth; }

int DepthGuard::Depth() { return depth; }

}  // namespace ovra::interpreter
