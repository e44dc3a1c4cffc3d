// Memory exhaustion during an evaluation.
//
// A program that grows a list or a text without end fails where an
// allocation fails: deep inside a container, a string or a scope, as a C++
// exception (std::bad_alloc, or std::length_error when a container refuses
// a size it cannot represent). Every other failure of an evaluation is an
// error value; this one would unwind out of the console, the file run or a
// worker thread and end the process.
//
// Instead they are caught where an evaluation starts (a console line, a file
// run, an imported module, a sink run, an embedded expression of a string)
// and where a statement is evaluated, so that `try` handles them like any
// other failure. There they become the runtime error of kind "Runtime error"
// whose detail begins "Out of memory". By the time a handler runs the stack
// is unwound and the partial results of the failed step are released, so
// the small error value can usually be made; when even that fails, a
// prepared error without position stands in.
#ifndef OVRA_INTERPRETER_OUT_OF_MEMORY_H_
#define OVRA_INTERPRETER_OUT_OF_MEMORY_H_

#include <new>
#include <stdexcept>
#include <string>

#include "value/error.h"

namespace ovra::parser {
class ASTNode;
}  // namespace ovra::parser

namespace ovra::interpreter {

// What failed: an allocation, or a size beyond what a container can hold.
enum class MemoryFailure { kAllocation, kLength };

// The runtime error for a memory failure in the evaluation of `node` (null:
// no position) of the interpreter instance `source`. Never throws.
Error OutOfMemoryError(const std::string& source, const parser::ASTNode* node,
                       MemoryFailure failure) noexcept;

// Runs `fn` (returning a Result or an Error) and returns its result, or the
// OutOfMemoryError at `node` when it runs out of memory. Other exceptions
// pass: they are faults to be found, not conditions to be reported.
template <typename Fn>
auto CatchOutOfMemory(const std::string& source, const parser::ASTNode* node, Fn&& fn)
    -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError(source, node, MemoryFailure::kAllocation);
  } catch (const std::length_error&) {
    return OutOfMemoryError(source, node, MemoryFailure::kLength);
  }
}

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_OUT_OF_MEMORY_H_
