/*
 * Renders a parse error record as message text, built afresh on each call.
 */
#include "parser/parse_error.h"

#include "value/format.h"

namespace ovra::parser {

std::string ParseError::Text() const {
  std::string out = detail_.empty()
                        ? Format("Parse error in %s: %v", source_, type_->text())
                        : Format("Parse error in %s: %v (%v)", source_, type_->text(), detail_);
  if (line_ != 0) out += Format(" (Line:%d Pos:%d)", line_, pos_);
  return out;
}

}  // namespace ovra::parser
