#include "stdlib/host.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "common/termutil/line_reader.h"
#include "value/format.h"

namespace ovra::stdlib {
namespace {

namespace termutil = common::termutil;

std::mutex& HookMu() {
  static std::mutex mu;
  return mu;
}
LineReaderHook& LineHook() {
  static LineReaderHook hook;
  return hook;
}
ExitHook& ExitHookSlot() {
  static ExitHook hook;
  return hook;
}

// Standard input, read through one buffered reader for the whole process so
// that lines that arrive together are not lost between calls. Sink actions
// may read at the same time as the main thread: one at a time.
InputLine ReadStdinLine() {
  static std::mutex mu;
  static termutil::FdReader* in = new termutil::FdReader(STDIN_FILENO);
  static termutil::LineReader* reader = new termutil::LineReader(*in);
  std::lock_guard<std::mutex> lock(mu);
  termutil::LineReader::Line line = reader->Next();
  InputLine out;
  switch (line.status) {
    case termutil::LineReader::Status::kLine:
      out.text = std::move(line.text);
      break;
    case termutil::LineReader::Status::kEnd:
      out.end = true;
      break;
    case termutil::LineReader::Status::kTooLong:
      out.error =
          NewError(Format("the input line is longer than %v bytes", termutil::kMaxLineBytes));
      break;
    case termutil::LineReader::Status::kError:
      out.error = line.error;
      break;
  }
  return out;
}

}  // namespace

LineReaderHook SetLineReader(LineReaderHook hook) {
  std::lock_guard<std::mutex> lock(HookMu());
  std::swap(LineHook(), hook);
  return hook;
}

ExitHook SetExitHandler(ExitHook hook) {
  std::lock_guard<std::mutex> lock(HookMu());
  std::swap(ExitHookSlot(), hook);
  return hook;
}

InputLine ReadInputLine() {
  LineReaderHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMu());
    hook = LineHook();
  }
  return hook ? hook() : ReadStdinLine();
}

bool RequestExit(int status) {
  ExitHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMu());
    hook = ExitHookSlot();
  }
  if (!hook) return false;
  hook(status);
  return true;
}

Value ScriptArgsValue(const std::vector<std::string>& args) {
  std::vector<Value> items;
  items.reserve(args.size());
  for (const std::string& a : args) items.push_back(Value::Text(a));
  return Value::NewList(std::move(items));
}

}  // namespace ovra::stdlib
