// The shape shared by every library function, and checked access to the
// arguments of one call.
//
// A package is a plain table of `FuncDef` rows (name, parameter list, doc
// text, implementation); `libFunc` turns one row into a callable. The
// parameter list is written once, as the user reads it ("s, start, end?",
// "values..."), and serves three purposes: the argument count check before
// the implementation runs, the parameter names in error messages, and the
// signature shown by the console's listings. Implementations then read their
// arguments through `Call`, whose checks fail with a message that names the
// function and the argument ("str.sub: argument 2 (start) should be a whole
// number, not a text"), so no function can crash on a value of the wrong
// kind.
//
// Library functions keep no state; one instance of each serves every program
// and every thread.
#ifndef OVRA_STDLIB_LIB_FUNC_H_
#define OVRA_STDLIB_LIB_FUNC_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/scope.h"
#include "util/ovra_function.h"
#include "value/result.h"
#include "value/value.h"

namespace ovra::stdlib {

class libFunc;

// One call of a library function: its arguments and the caller's context.
class Call {
 public:
  Call(const libFunc& fn, const std::string& instanceID, parser::Scope& scope,
       parser::InstanceState& is, std::span<const Value> args)
      : fn_(fn), instanceID_(instanceID), scope_(scope), is_(is), args_(args) {}

  size_t size() const { return args_.size(); }
  bool Has(size_t i) const { return i < args_.size(); }
  // REQUIRES: Has(i).
  const Value& operator[](size_t i) const { return args_[i]; }
  std::span<const Value> all() const { return args_; }

  // Checked reads of argument i (0-based; messages count from 1). Each
  // returns null and fills *out, or the error naming function and argument.
  // A number: the language's numbers (the integers of error objects too).
  Error Number(size_t i, double* out) const;
  // A number without fraction that fits a 64-bit integer.
  Error Whole(size_t i, int64_t* out) const;
  Error Text(size_t i, const std::string** out) const;
  // The list's items at this moment.
  Error List(size_t i, std::vector<Value>* out) const;
  Error Map(size_t i, MapPtr* out) const;
  // A callable (a user function or any other function value).
  Error Function(size_t i, const util::OVRAFunction** out) const;

  // "<function>: <detail>".
  Error Fail(std::string_view detail) const;
  // "<function>: argument <i+1> (<name>) should be <what>, not <kind>".
  Error BadArgument(size_t i, std::string_view what) const;

  // Runs `f` with `args` in the caller's scope and context, as a call in
  // the program at this place would.
  Result Invoke(const util::OVRAFunction& f, const std::vector<Value>& args) const;

  // The function's full name as programs write it ("str.sub").
  const std::string& name() const;

 private:
  const libFunc& fn_;
  const std::string& instanceID_;
  parser::Scope& scope_;
  parser::InstanceState& is_;
  std::span<const Value> args_;
};

using Impl = Result (*)(const Call& c);

// One row of a package table.
struct FuncDef {
  const char* name;    // without the package ("sub")
  const char* params;  // "s, start, end?": "?" marks optional, "..." any number
  const char* doc;     // one line in the style of the inbuilt ones
  Impl impl;
};

// A package: its synopsis, constants and functions.
struct PackageSpec {
  const char* name;
  const char* synopsis;
  std::vector<std::pair<const char*, Value>> consts;
  std::vector<FuncDef> funcs;
};

// The packages, one per source file.
PackageSpec MathPackage();
PackageSpec StrPackage();
PackageSpec ListPackage();
PackageSpec MapPackage();
PackageSpec IoPackage();
PackageSpec OsPackage();
PackageSpec TimePackage();
PackageSpec JsonPackage();

// The callable made from one row.
class libFunc final : public util::OVRAFunction {
 public:
  libFunc(std::string_view package, const FuncDef& def);

  Result DocString() const override { return Value::Text(doc_); }
  // Checks the number of arguments against the parameter list, then runs
  // the implementation.
  Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
             std::span<const Value> args) const override;
  // "ovra.stdlib: str.sub".
  std::string String() const override { return "ovra.stdlib: " + name_; }

  const std::string& name() const { return name_; }
  // "str.sub(s, start, end?)".
  std::string Signature() const;
  // The name of parameter i as the list gives it (the variadic one repeats).
  std::string_view ParamName(size_t i) const;

 private:
  std::string name_;
  std::string doc_;
  std::string params_;
  std::vector<std::string> names_;  // without "?" and "..."
  size_t required_ = 0;
  bool variadic_ = false;
  Impl impl_;
};

// "a number", "a text", "null", ... for messages.
std::string KindPhrase(const Value& v);
// What a message shows of a bad value: a number itself (so that "should be
// a whole number, not 2.5" reads well), "an empty text", else KindPhrase.
std::string ShownValue(const Value& v);

// The language's truth of a value, as conditions take it: null and false
// are false (and a machine integer 0); everything else is true.
bool Truth(const Value& v);

// Code point helpers shared by the text and list functions. Indexes count
// code points; a negative index counts from the end; both ends are clamped
// to [0, size]. Returns the clamped [start, end) (start <= end).
std::pair<size_t, size_t> ClampRange(int64_t start, int64_t end, size_t size);

}  // namespace ovra::stdlib

#endif  // OVRA_STDLIB_LIB_FUNC_H_
