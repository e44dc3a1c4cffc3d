// Errors are values in OVRA. An operation that can fail returns an `Error`
// next to its result; an empty `Error` means success. Error kinds are
// process-wide constants compared by address, so `err.get() == &ErrX` (or
// `IsKind(err, ErrX)`) tells the kind of an error without parsing texts.
//
// C++ exceptions are reserved for broken internal contracts of the engine
// (`InternalError`); language-level failures never throw.
#ifndef OVRA_VALUE_ERROR_H_
#define OVRA_VALUE_ERROR_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovra {

// How an evaluation was left when it did not simply end: the non-local exits
// of the language. They travel up through the same result as failures do (a
// statement list stops at either), and the component they belong to takes
// them apart: the function run a return, the loop a break or continue, the
// for-in loop an iterator's steps. An error record says which one it stands
// for, so that those components tell them apart with one comparison.
enum class Signal : uint8_t {
  kNone,               // a failure
  kReturn,             // `return`, on its way to its function run
  kReturnBeside,       // the same, with the value beside in the result (see Result)
  kEndOfIteration,     // `break`, or an exhausted iterator
  kContinueIteration,  // `continue`
  kIsIterator,         // one step of an iterator function
};

// Base of every error record. Records are immutable once made and may be
// shared between threads.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The error's text as users see it.
  virtual std::string Text() const = 0;
  // The signal the record stands for; kNone for a failure.
  Signal signal() const { return signal_; }

 protected:
  constexpr ErrorBase() = default;
  constexpr explicit ErrorBase(Signal signal) : signal_(signal) {}
  ErrorBase(const ErrorBase&) = default;
  ErrorBase& operator=(const ErrorBase&) = default;

 private:
  Signal signal_ = Signal::kNone;
};

// A shared error record; empty means success. It is a class of its own only
// to be [[nodiscard]]: an error that nobody looks at is a lost failure, so
// dropping one must be written out (`(void)`).
class [[nodiscard]] Error : public std::shared_ptr<const ErrorBase> {
 public:
  using std::shared_ptr<const ErrorBase>::shared_ptr;
  constexpr Error() noexcept = default;
  Error(std::shared_ptr<const ErrorBase> p) noexcept  // NOLINT: any record is an error
      : std::shared_ptr<const ErrorBase>(std::move(p)) {}
};

// The signal `err` stands for; kNone for a failure or for no error.
inline Signal SignalOf(const Error& err) { return err ? err->signal() : Signal::kNone; }

// A fixed error kind with its text. Instances are process-wide constants
// (declare them `inline const ErrorKind ErrFoo{"..."}` in a header); compare
// them by address.
class ErrorKind final : public ErrorBase {
 public:
  constexpr explicit ErrorKind(const char* text) : text_(text) {}
  std::string Text() const override { return text_; }
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// Wraps a kind constant as an `Error` without taking ownership (the kind
// lives for the whole process).
inline Error AsError(const ErrorKind& kind) {
  return Error(std::shared_ptr<const ErrorBase>(), &kind);
}

// True when `err` is exactly the kind constant `kind`.
inline bool IsKind(const Error& err, const ErrorKind& kind) { return err.get() == &kind; }

// An error that is just a text.
class PlainError final : public ErrorBase {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

inline Error NewError(std::string text) { return std::make_shared<PlainError>(std::move(text)); }

// Text of an error, or the empty text for success.
inline std::string ErrorText(const Error& err) { return err ? err->Text() : std::string(); }

// A broken lifecycle contract inside the engine (activating a finished
// monitor, posting without a source). Callers that follow the documented
// lifecycles never see it.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace ovra

#endif  // OVRA_VALUE_ERROR_H_
