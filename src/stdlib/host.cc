/*
 * Keeps one process-wide slot per hook, both guarded by a single mutex. Setters swap a slot under
 * the lock; callers copy the hook under it, then run the copy unlocked, so a hook waiting for
 * input blocks no setter.
 */
#include "stdlib/host.h"

#include <memory>
#include <mutex>

namespace ovra::stdlib {
namespace {

// Never destroyed: a sink on a worker thread may still reach them while the
// process ends.
std::mutex& HookMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
LineReaderHook& LineHook() {
  static LineReaderHook* hook = new LineReaderHook;
  return *hook;
}
ExitHook& ExitHookSlot() {
  static ExitHook* hook = new ExitHook;
  return *hook;
}

}  // namespace

LineReaderHook SetLineReader(LineReaderHook hook) {
  std::lock_guard<std::mutex> lock(HookMu());
  // The parameter now holds the previous hook, empty if there was none.
  std::swap(LineHook(), hook);
  return hook;
}

ExitHook SetExitHandler(ExitHook hook) {
  std::lock_guard<std::mutex> lock(HookMu());
  std::swap(ExitHookSlot(), hook);
  return hook;
}

bool ReadHookedLine(InputLine* out) {
  // This copy may still run after SetLineReader replaces the hook, so whatever it refers to must
  // live on until it returns.
  LineReaderHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMu());
    hook = LineHook();
  }
  if (!hook) return false;
  *out = hook();
  return true;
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

// Keeps the order of the words; no words give an empty list.
Value ScriptArgsValue(const std::vector<std::string>& args) {
  std::vector<Value> items;
  items.reserve(args.size());
  for (const std::string& a : args) items.push_back(Value::Text(a));
  return Value::NewList(std::move(items));
}

}  // namespace ovra::stdlib
