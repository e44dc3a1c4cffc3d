// The interpreter's process-wide settings.
//
// A table of defaults fills the live settings at start-up; there is no
// configuration file and no option that changes them. Code may change
// entries before they are read (the runtime provider reads "WorkerCount"
// when it creates the event processor). All functions are thread-safe.
#ifndef OVRA_CONFIG_CONFIG_H_
#define OVRA_CONFIG_CONFIG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "value/value.h"

namespace ovra::config {

// Number of worker threads of the event processor; default 1.
inline constexpr char kWorkerCount[] = "WorkerCount";

// The defaults, fixed at start-up.
const std::map<std::string, Value, std::less<>>& DefaultConfig();

// Stores `value` under `key` in the live settings.
void Set(std::string_view key, Value value);
// The live value under `key`; false when there is none.
bool Get(std::string_view key, Value* out);
// Restores the live settings to a copy of the defaults.
void Reset();

// The live value under `key`, written in its default text form and read
// back as a signed 64-bit decimal integer. Throws InternalError "Could not
// parse config key %v: %v" (key, reason) when the key is missing (its text
// is then "<nil>") or the text is not a whole decimal number in range: a
// misconfigured process is an internal failure, not a language error.
int64_t Int(std::string_view key);

}  // namespace ovra::config

#endif  // OVRA_CONFIG_CONFIG_H_
