// Small text helpers shared by the engine's string forms.
#ifndef OVRA_ENGINE_UTIL_H_
#define OVRA_ENGINE_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "value/error.h"

namespace ovra::engine {

// The items joined with `sep`.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

// The default text form of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& items);

// Reports a broken internal contract of the engine (a monitor finished
// twice, a cascade finished with tasks still queued) on standard error as
// one line "Internal error: <text>". The engine never throws on a worker;
// such breaches are logged here and the work goes on.
void LogInternalError(const Error& err);

// Splits on every "." (a..b gives three parts, the middle one empty; the
// empty text gives one empty part).
std::vector<std::string> SplitDots(std::string_view s);

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_UTIL_H_
