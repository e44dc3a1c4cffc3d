// Fuzz target: the parser on whole source texts.
//
// Every input must end in a syntax tree or a parse error. A tree is then
// given its runtime components, validated, dumped and written as JSON, as
// the console and the tools do with trees. A crash, a hang, a leak or a
// sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "interpreter/base_runtime.h"
#include "interpreter/provider.h"
#include "parser/parse_error.h"
#include "parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovra;
  // Made once and kept for the life of the process, like the console's.
  static auto* const holder = new std::shared_ptr<interpreter::OVRARuntimeProvider>(
      interpreter::NewOVRARuntimeProvider("OVRA fuzz", nullptr, nullptr));
  interpreter::OVRARuntimeProvider* provider = holder->get();
  std::string_view input(reinterpret_cast<const char*>(data), size);

  parser::ParseResult bare = parser::Parse("fuzz", input);
  if (bare.error) {
    // Every parse failure is a parse error record.
    if (parser::AsParseError(bare.error) == nullptr) std::abort();
    (void)bare.error->Text();
    return 0;
  }
  if (bare.node == nullptr) std::abort();
  (void)bare.node->String();
  (void)bare.node->ToJSONObject().String();

  parser::ParseResult built = parser::ParseWithRuntime("fuzz", input, provider);
  // With components the parse reads the same tokens and must agree.
  if (built.error || built.node == nullptr) std::abort();
  if (!built.node->Equals(*bare.node, false).first) std::abort();
  if (Error err = interpreter::ValidateNode(*built.node)) (void)err->Text();
  return 0;
}
