// String interpolation: "{{expr}}" inside a string literal is replaced by the
// default text form of the expression's value.
#ifndef OVRA_INTERPRETER_INTERPOLATION_H_
#define OVRA_INTERPRETER_INTERPOLATION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/ast.h"
#include "parser/scope.h"
#include "value/error.h"

namespace ovra::interpreter {

class OVRARuntimeProvider;

// Replacements one literal may make. A replacement is searched again for
// embedded expressions, so a variable holding "{{" + its own name + "}}"
// would otherwise expand forever.
inline constexpr int kMaxInterpolationSteps = 1000;
// A literal whose text grows beyond this many bytes stops expanding.
inline constexpr size_t kMaxInterpolatedSize = size_t{1} << 24;

// What one string literal needs to be interpolated again and again: its
// text cut once into the plain pieces and the embedded expressions between
// them, each expression parsed and validated on first use and kept (with its
// parse or validation error, whose text does not change). A literal in a loop
// therefore neither parses nor searches its text on every pass. Texts that
// come out of a replacement and could open a new embedded expression (they
// hold "{") are interpolated in turn by searching the whole text again, as a
// literal without a plan is. Validated trees are immutable, so one tree may
// be evaluated by several threads at once; the plan and the parsed trees are
// published once each, without a lock. Codes met only by that full search
// are kept in a small locked table that starts over when full.
class InterpolationCache {
 public:
  static constexpr size_t kMaxEntries = 64;

  struct Entry {
    std::shared_ptr<parser::ASTNode> root;  // null when `error` is set
    Error error;
  };

  // One embedded expression of a literal and the plain text before it.
  struct Piece {
    std::string before;
    std::string code;
    // The size of the literal's text from this expression's "{{" to the end.
    size_t restSize = 0;
    // Parsed on first use; owned by the piece.
    mutable std::atomic<const Entry*> entry{nullptr};
    Piece() = default;
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    ~Piece() { delete entry.load(std::memory_order_relaxed); }
  };

  // A literal's text cut into pieces: every embedded expression that the
  // search would find if no replacement added a "{".
  struct Plan {
    explicit Plan(const std::string& text);
    std::string text;
    // Where the text was read from: a literal passes the same string on
    // every evaluation, which is then known without comparing its bytes.
    const std::string* source;
    std::vector<std::unique_ptr<Piece>> pieces;
    std::string tail;  // the text after the last expression
  };

  InterpolationCache() = default;
  InterpolationCache(const InterpolationCache&) = delete;
  InterpolationCache& operator=(const InterpolationCache&) = delete;
  ~InterpolationCache() { delete plan_.load(std::memory_order_relaxed); }

  // The entry for `code`, parsing and validating it with `erp` on first use.
  std::shared_ptr<const Entry> Get(OVRARuntimeProvider& erp, const std::string& code);

  // The parsed form of `piece`, made with `erp` on first use.
  const Entry& PieceEntry(OVRARuntimeProvider& erp, const Piece& piece);

  // The plan of `text`, made on first use; null when this cache was first
  // used for another text (each literal has its own cache). A literal's
  // text stays where it is and unchanged while its cache lives.
  const Plan* PlanFor(const std::string& text);

  // `scopeName`, the name of the literal's child scope, as the object kept
  // for the life of the process (scope::BlockName), found on first use. A
  // literal passes the same name on every evaluation.
  const std::string& BlockNameFor(const std::string& scopeName);

 private:
  std::atomic<const Plan*> plan_{nullptr};
  std::atomic<const std::string*> blockName_{nullptr};
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;  // GUARDED_BY(mu_)
};

// Finds the first embedded expression: the text between the first `start`
// marker and the first `end` marker after it. False when either is missing.
bool GetInfix(std::string_view text, std::string_view start, std::string_view end,
              std::string_view* code);

// Interpolates `text`, the token text of the string node `node`. Each
// embedded expression is parsed (named "String interpolation: <code>"),
// validated and evaluated in the child scope `scopeName` of `vs` with a fresh
// instance state made from `is`; a failure becomes "#" and the error's text.
// Never fails.
std::string Interpolate(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                        const std::string& scopeName, const std::string& text, parser::Scope& vs,
                        const parser::InstanceState& is, InterpolationCache& cache);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_INTERPOLATION_H_
