#include "interpreter/out_of_memory.h"

#include "util/runtime_error.h"

namespace ovra::interpreter {

namespace {

constexpr const char* kAllocationDetail = "Out of memory";
constexpr const char* kLengthDetail =
    "Out of memory: a value grew beyond the largest size it can have";

// The stand-in for when the error itself cannot be allocated. Making it
// needs no heap memory: its texts are short enough to live inside their
// strings, and the pointer to it shares no ownership. Its source is the
// name of the tool's interpreter instance.
const Error& PreparedError() noexcept {
  static const util::RuntimeError prepared("OVRA console", AsError(util::ErrRuntimeError),
                                           kAllocationDetail, nullptr, 0, 0);
  static const Error shared(std::shared_ptr<const ErrorBase>(), &prepared);
  return shared;
}

}  // namespace

Error OutOfMemoryError(const std::string& source, const parser::ASTNode* node,
                       MemoryFailure failure) noexcept {
  try {
    return util::NewRuntimeError(
        source, util::ErrRuntimeError,
        failure == MemoryFailure::kLength ? kLengthDetail : kAllocationDetail, node);
  } catch (...) {
    return PreparedError();
  }
}

}  // namespace ovra::interpreter
