/*
 * Keeps one process-wide settings table behind a mutex and reads entries back as values or
 * integers. The first access fills the table with a copy of the defaults; Set, Get and Reset then
 * work on it under the lock. Int goes through Get and parses the value's text after the lock is
 * released.
 */
#include "config/config.h"

#include <charconv>
#include <mutex>
#include <system_error>

#include "value/error.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::config {

namespace {

using Table = std::map<std::string, Value, std::less<>>;

struct Live {
  std::mutex mu;
  Table table;  // GUARDED_BY(mu)
};

Live& LiveConfig() {
  // Built once, on first use, even with several threads racing, and never freed, so it stays
  // usable while other statics are destroyed at exit.
  static Live* live = [] {
    auto* l = new Live;
    l->table = DefaultConfig();
    return l;
  }();
  return *live;
}

// Parses an optionally signed run of decimal digits; on failure sets
// `reason`.
bool ParseInt64(const std::string& text, int64_t* out, std::string* reason) {
  size_t start = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) start = 1;
  bool digits = start < text.size();
  for (size_t i = start; i < text.size(); i++) digits = digits && text[i] >= '0' && text[i] <= '9';
  // Empty text and a lone sign stop here, so text[0] below exists; so does "+-5", whose minus
  // would otherwise reach from_chars once the plus is skipped.
  if (!digits) {
    *reason = Format("%s is not a whole decimal number", Quote(text));
    return false;
  }
  // from_chars takes a leading minus but no plus.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), *out);
  if (ec == std::errc::result_out_of_range) {
    *reason = Format("%s is out of range", Quote(text));
    return false;
  }
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

const Table& DefaultConfig() {
  static const Table* defaults = new Table{
      {kWorkerCount, Value::Integer(1)},
  };
  return *defaults;
}

void Set(std::string_view key, Value value) {
  Live& live = LiveConfig();
  std::lock_guard<std::mutex> lock(live.mu);
  live.table.insert_or_assign(std::string(key), std::move(value));
}

bool Get(std::string_view key, Value* out) {
  Live& live = LiveConfig();
  std::lock_guard<std::mutex> lock(live.mu);
  auto it = live.table.find(key);
  if (it == live.table.end()) return false;
  *out = it->second;
  return true;
}

void Reset() {
  Live& live = LiveConfig();
  std::lock_guard<std::mutex> lock(live.mu);
  // Replaces the whole table, so keys that have no default disappear.
  live.table = DefaultConfig();
}

int64_t Int(std::string_view key) {
  Value v;
  Get(key, &v);  // a missing key reads as null, whose text is "<nil>"
  std::string text = v.String();
  int64_t n = 0;
  std::string reason;
  if (!ParseInt64(text, &n, &reason)) {
    throw InternalError(Format("Could not parse config key %v: %v", key, reason));
  }
  return n;
}

}  // namespace ovra::config
