// Guards against runaway recursion of OVRA code.
//
// A function that calls itself without end, an interpolated string that
// expands into itself, or a deeply nested evaluation must end in an OVRA
// error, never in a C++ stack overflow. Every nesting step that can repeat
// under program control (a function call, an interpolation) enters a
// `DepthGuard`. It counts the nesting per thread and also checks how much of
// the thread's stack is left, because worker threads have smaller stacks than
// the main thread and sanitizer builds use much larger frames: the count
// bounds what programs may rely on, the stack check keeps every thread safe.
#ifndef OVRA_INTERPRETER_DEPTH_GUARD_H_
#define OVRA_INTERPRETER_DEPTH_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "value/error.h"

namespace ovra::parser {
class ASTNode;
class Scope;
}  // namespace ovra::parser

namespace ovra::interpreter {

// The deepest nesting of calls a program may use on any thread. Chosen so a
// recursive algorithm of realistic depth works while the wrapped error texts
// of a failure at the bottom stay readable.
inline constexpr int kMaxCallDepth = 2000;

// Stack that must remain free below the current frame when a new nesting
// level starts: enough for one level of evaluation and for building the
// error on the way out, also with sanitizer-sized frames.
inline constexpr size_t kStackReserve = 128 * 1024;

namespace depth_internal {
inline constexpr uintptr_t kFloorUnread = UINTPTR_MAX;
// The nesting depth on this thread.
inline thread_local int depth = 0;
// The lowest stack address a new call level may start at on this thread:
// calls stop above the floor of evaluation, so recursion through calls
// reports the call depth and evaluation's own check stays a backstop.
// kFloorUnread until the thread's stack bounds were read, 1 when they cannot
// be known.
inline thread_local uintptr_t call_floor = kFloorUnread;
// Reads the thread's stack bounds and returns call_floor.
uintptr_t ReadCallFloor();
// The lowest stack address evaluation may use on this thread; kFloorUnread
// (above every address) until the thread's stack bounds were read.
inline thread_local uintptr_t eval_floor = kFloorUnread;
// Reads the thread's stack bounds and returns eval_floor.
uintptr_t ReadEvalFloor();
}  // namespace depth_internal

// The current stack address. The stack register where it can be read:
// unlike the frame address it needs no frame in the caller, so a caller that
// only passes a call on stays a jump. Never a local's address: sanitizers may
// move locals off the stack.
inline uintptr_t StackAddress() {
  uintptr_t here;
#if defined(__x86_64__)
  asm("mov %%rsp, %0" : "=r"(here));
#elif defined(__aarch64__)
  asm("mov %0, sp" : "=r"(here));
#else
  here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  return here;
}

class DepthGuard {
 public:
  // Enters one nesting level on this thread. ok() tells whether the level is
  // allowed; the level is left again when the guard goes out of scope. Every
  // call enters one, so the common case is a count, a compare and a look at
  // the stack pointer, all inline.
  DepthGuard() {
    const int d = ++depth_internal::depth;
    const uintptr_t here = StackAddress();
    // An unread floor is above every address and fails the test.
    ok_ = d <= kMaxCallDepth && here > depth_internal::call_floor;
    if (!ok_ && depth_internal::call_floor == depth_internal::kFloorUnread) [[unlikely]] {
      ok_ = d <= kMaxCallDepth && here > depth_internal::ReadCallFloor();
    }
  }
  ~DepthGuard() { --depth_internal::depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  bool ok() const { return ok_; }
  // The nesting depth on this thread including this level.
  static int Depth() { return depth_internal::depth; }

 private:
  bool ok_;
};

// True when the calling thread's stack is nearly used up, or not known yet
// (the floor is unread): a caller on a hot path tests this and calls
// StackNearlyExhausted only when it is true.
inline bool StackMayBeExhausted() { return StackAddress() <= depth_internal::eval_floor; }

// True when the calling thread's stack is nearly used up. Evaluation checks
// it for every node, so a deeply nested expression fails cleanly even where
// no call is involved; it is inline because it runs once per node.
inline bool StackNearlyExhausted() {
  uintptr_t floor = depth_internal::eval_floor;
  if (floor == depth_internal::kFloorUnread) [[unlikely]]
    floor = depth_internal::ReadEvalFloor();
  return StackAddress() <= floor;
}

// The error that ends a too deep nesting: a runtime error of kind
// ErrRuntimeError in the form of a raised error, so every enclosing call
// passes it on unchanged instead of wrapping it once per level.
Error NestingLimitError(const std::string& source, const std::string& detail,
                        const parser::ASTNode* node, parser::Scope& vs);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_DEPTH_GUARD_H_
