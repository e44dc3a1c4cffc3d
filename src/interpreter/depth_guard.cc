#include "interpreter/depth_guard.h"

#include <pthread.h>

#include <cstdint>

#include "parser/scope.h"
#include "util/runtime_error.h"

namespace ovra::interpreter {

namespace {

void ReadStackBounds() {
  depth_internal::call_floor = 1;
  depth_internal::eval_floor = 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    uintptr_t low = reinterpret_cast<uintptr_t>(addr);
    // What is left below the current frame, not the whole range: some
    // runtimes (thread sanitizers) keep large thread state at the top of the
    // reported stack. Keep the reserve, but never more than a quarter of it.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    size_t usable = here > low ? here - low : 0;
    size_t reserve = kStackReserve;
    if (reserve > usable / 4) reserve = usable / 4;
    depth_internal::call_floor = low + reserve;
    depth_internal::eval_floor = low + reserve / 2;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

Error NestingLimitError(const std::string& source, const std::string& detail,
                        const parser::ASTNode* node, parser::Scope& vs) {
  Error base = util::NewRuntimeError(source, util::ErrRuntimeError, detail, node);
  return std::make_shared<util::RuntimeErrorWithDetail>(*util::AsRuntimeError(base),
                                                        vs.shared_from_this(), Value());
}

uintptr_t depth_internal::ReadCallFloor() {
  ReadStackBounds();
  return call_floor;
}

uintptr_t depth_internal::ReadEvalFloor() {
  ReadStackBounds();
  return eval_floor;
}

}  // namespace ovra::interpreter
