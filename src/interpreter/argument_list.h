// Argument vectors of calls, reused per thread.
#ifndef OVRA_INTERPRETER_ARGUMENT_LIST_H_
#define OVRA_INTERPRETER_ARGUMENT_LIST_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "value/value.h"

namespace ovra::interpreter {

// The argument vector of one call, taken from this thread's spare vectors
// and given back empty, so that a call allocates no argument storage once
// calls nested as deep as this one have run before.
class ArgumentList {
 public:
  ArgumentList() {
    auto& spare = Spare();
    if (!spare.empty()) {
      args = std::move(spare.back());
      spare.pop_back();
    }
  }
  ~ArgumentList() {
    args.clear();
    auto& spare = Spare();
    if (spare.size() < kSpares && args.capacity() <= kMaxKept) spare.push_back(std::move(args));
  }
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  std::vector<Value> args;

 private:
  static constexpr size_t kSpares = 64;
  static constexpr size_t kMaxKept = 16;
  static std::vector<std::vector<Value>>& Spare() {
    thread_local std::vector<std::vector<Value>> spare;
    return spare;
  }
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_ARGUMENT_LIST_H_
