// Operators: arithmetic, ordering and equality, boolean logic, text tests,
// regular-expression match and list membership.
//
// Every operator evaluates its operands left to right through their
// components; a failed operand ends the operation with that operand's error.
// A wrong operand is reported at the operand's node with a detail naming it
// (errorDetailString).
#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "interpreter/arithmetic.h"
#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "interpreter/operand.h"
#include "value/format.h"

namespace ovra::interpreter {

// The detail of an operand error: "<name>=<value>" for an identifier operand
// ("NULL" for a null value), otherwise the operand token's text.
std::string errorDetailString(const parser::ASTNode& operand, const Value& value) {
  if (!operand.Token) return std::string();
  const parser::LexToken& t = *operand.Token;
  if (t.Identifier || t.ID == parser::TokenIdentifier) {
    return Format("%v=%v", t.Val, value.IsNull() ? std::string("NULL") : value.String());
  }
  return t.Val;
}

namespace {

// The shared evaluation steps of all operators.
class operatorRuntime : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  // Validates the operands and keeps them at hand for evaluation.
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    const auto& kids = node_->Children;
    if (kids.size() == 1) {
      only_ = kids[0].get();
      quickOnly_ = QuickOperand::Of(*only_);
    } else if (kids.size() == 2) {
      left_ = kids[0].get();
      right_ = kids[1].get();
      if (right_->Runtime) rightConst_ = right_->Runtime->Constant();
      quickLeft_ = QuickOperand::Of(*left_);
      quickRight_ = QuickOperand::Of(*right_);
    }
    return nullptr;
  }

 protected:
  // Checks the operand count; a wrong count only arises for trees not made
  // by the parser.
  Error CheckOperands(size_t n) const {
    if (node_->Children.size() == n) return nullptr;
    return NewRuntimeError(
        util::ErrInvalidConstruct,
        Format(n == 1 ? "Operation requires 1 operand\n%s" : "Operation requires 2 operands\n%s",
               node_->String()));
  }
  const parser::ASTNode& left() const { return *node_->Children[0]; }
  const parser::ASTNode& right() const { return *node_->Children[1]; }

  // Evaluates the two operands, left first, and returns body(left value,
  // right value, left node, right node); returns the count error or the
  // first operand's error instead. The values are those of the operands'
  // Results, made in place (no copies or moves of values); a right operand
  // with a constant (a literal, as in n - 1 or i < 10) is not evaluated at
  // all. A node evaluated without validation reads its operands from its
  // children.
  template <typename Body>
  Result Binary(parser::Scope& vs, parser::InstanceState& is, Body&& body) const {
    if (right_ == nullptr) [[unlikely]]
      return Unvalidated(vs, is, body);
    Result l = EvalNode(*left_, vs, is);
    if (l.error) [[unlikely]]
      return std::move(l.error);
    if (rightConst_ != nullptr) return body(l.value, *rightConst_, left_, right_);
    Result r = EvalNode(*right_, vs, is);
    if (r.error) [[unlikely]]
      return std::move(r.error);
    return body(l.value, r.value, left_, right_);
  }
  // The numbers of two operands that are literals or plain variable reads
  // holding numbers, read in place (see operand.h); false when either is
  // not at hand so, and the caller evaluates them with Binary.
  [[gnu::always_inline]] bool QuickNumbers(parser::Scope& vs, double* a, double* b) const {
    return quickLeft_.Number(vs, a) && quickRight_.Number(vs, b);
  }
  // The same for the operand of a one-operand node.
  [[gnu::always_inline]] bool QuickNumber(parser::Scope& vs, double* a) const {
    return quickOnly_.Number(vs, a);
  }

  // The same for a one-operand node.
  const parser::ASTNode* Operand() const {
    if (only_ != nullptr) [[likely]]
      return only_;
    if (node_->Children.size() != 1) return nullptr;
    return &left();
  }

  Error OperandError(const ErrorKind& kind, const parser::ASTNode& operand,
                     const Value& value) const {
    return NewRuntimeError(kind, errorDetailString(operand, value), &operand);
  }
  // The error for two evaluated operands of which at least one is not of
  // the kind tested by IsKind: the left one when it fails, else the right.
  template <bool (Value::*IsKind)() const>
  [[gnu::noinline]] Error WrongKind(const ErrorKind& kind, const parser::ASTNode* left,
                                    const Value& l, const parser::ASTNode* right,
                                    const Value& r) const {
    if (!(l.*IsKind)()) return OperandError(kind, *left, l);
    return OperandError(kind, *right, r);
  }

 public:
  // The error for two evaluated operands of which at least one is not a
  // number (see WrongKind). REQUIRES: validated, with two operands.
  Error NotNumbers(const Value& l, const Value& r) const {
    return WrongKind<&Value::IsNumber>(util::ErrNotANumber, left_, l, right_, r);
  }

 protected:
  // Evaluates both operands, left first.
  Error EvalBoth(parser::Scope& vs, parser::InstanceState& is, Value* l, Value* r) const {
    OVRA_RETURN_IF_ERROR(CheckOperands(2));
    Result lr = EvalNode(left(), vs, is);
    if (lr.error) return lr.error;
    Result rr = EvalNode(right(), vs, is);
    if (rr.error) return rr.error;
    *l = std::move(lr.value);
    *r = std::move(rr.value);
    return nullptr;
  }

  // Both operands as their default text forms.
  Error StrOperands(parser::Scope& vs, parser::InstanceState& is, std::string* a,
                    std::string* b) const {
    Value l, r;
    OVRA_RETURN_IF_ERROR(EvalBoth(vs, is, &l, &r));
    *a = l.String();
    *b = r.String();
    return nullptr;
  }

 private:
  template <typename Body>
  [[gnu::noinline]] Result Unvalidated(parser::Scope& vs, parser::InstanceState& is,
                                       Body& body) const {
    OVRA_RETURN_IF_ERROR(CheckOperands(2));
    Result l = EvalNode(left(), vs, is);
    if (l.error) return std::move(l.error);
    Result r = EvalNode(right(), vs, is);
    if (r.error) return std::move(r.error);
    return body(l.value, r.value, &left(), &right());
  }

  // Set by Validate: the operand of a one-operand node, or the two of a
  // two-operand node and the right one's constant. Null before validation
  // and for other counts.
  const parser::ASTNode* only_ = nullptr;
  const parser::ASTNode* left_ = nullptr;
  const parser::ASTNode* right_ = nullptr;
  const Value* rightConst_ = nullptr;
  // The operands as they may be read in place (see operand.h).
  QuickOperand quickOnly_;
  QuickOperand quickLeft_;
  QuickOperand quickRight_;
};

// The operand kinds of arithmetic and of boolean logic: the test, the
// error for an operand that fails it, and the value of a result.
struct Numbers {
  static constexpr auto kIs = &Value::IsNumber;
  static const ErrorKind& Wrong() { return util::ErrNotANumber; }
  static double Get(const Value& v) { return v.AsNumber(); }
  static Value Make(double d) { return Value::Number(d); }
};
struct Booleans {
  static constexpr auto kIs = &Value::IsBool;
  static const ErrorKind& Wrong() { return util::ErrNotABoolean; }
  static bool Get(const Value& v) { return v.AsBool(); }
  static Value Make(bool b) { return Value::Bool(b); }
};

// Op of two operands of the kind K (Numbers, Booleans); another operand is
// K's error at the first operand that is not of the kind.
template <typename K, typename Op>
class kindOpRuntime : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override { return Infix(vs, is); }

 protected:
  Result Infix(parser::Scope& vs, parser::InstanceState& is) const {
    if constexpr (std::is_same_v<K, Numbers>) {
      double a, b;
      if (this->QuickNumbers(vs, &a, &b)) [[likely]]
        return K::Make(Op()(a, b));
    }
    return Binary(vs, is,
                  [this](const Value& l, const Value& r, const parser::ASTNode* ln,
                         const parser::ASTNode* rn) -> Result {
                    if ((l.*K::kIs)() && (r.*K::kIs)()) [[likely]] {
                      return K::Make(Op()(K::Get(l), K::Get(r)));
                    }
                    return WrongKind<K::kIs>(K::Wrong(), ln, l, rn, r);
                  });
  }
};

template <typename Op>
using arithOpRuntime = kindOpRuntime<Numbers, Op>;

// "plus" and "minus" take the prefix form (Prefix) when their node has one
// child, otherwise the infix form (Infix). A sign on a number literal (-1,
// also - -1) is itself a literal: validation makes its value once and hands
// it out as the component's constant.
template <typename Prefix, typename Infix>
class signOpRuntime final : public kindOpRuntime<Numbers, Infix> {
 public:
  using kindOpRuntime<Numbers, Infix>::kindOpRuntime;
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(this->operatorRuntime::Validate());
    const auto& kids = this->node_->Children;
    const Value* operand =
        kids.size() == 1 && kids[0]->Runtime ? kids[0]->Runtime->Constant() : nullptr;
    if (operand != nullptr && operand->IsNumber()) {
      signed_ = Value::Number(Prefix()(operand->AsNumber()));
      this->constant_ = &signed_;
    }
    return nullptr;
  }
  OVRA_FLATTEN Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (this->node_->Children.size() != 1) return this->Infix(vs, is);
    double a;
    if (this->QuickNumber(vs, &a)) return Value::Number(Prefix()(a));
    const parser::ASTNode& operand = *this->Operand();
    Result v = EvalNode(operand, vs, is);
    if (v.error) return std::move(v.error);
    if (!v.value.IsNumber()) return this->OperandError(util::ErrNotANumber, operand, v.value);
    return Value::Number(Prefix()(v.value.AsNumber()));
  }

 private:
  Value signed_;  // the constant of a sign on a number literal
};

struct Same {
  double operator()(double a) const { return a; }
};
using plusOpRuntime = signOpRuntime<Same, std::plus<double>>;
using minusOpRuntime = signOpRuntime<std::negate<double>, std::minus<double>>;

struct Times {
  double operator()(double a, double b) const { return a * b; }
};
struct Div {
  double operator()(double a, double b) const { return a / b; }
};
struct DivInt {
  double operator()(double a, double b) const { return std::floor(a / b); }
};
using timesOpRuntime = arithOpRuntime<Times>;
using divOpRuntime = arithOpRuntime<Div>;
using divintOpRuntime = arithOpRuntime<DivInt>;

// "%": the remainder of the operands truncated to 64-bit integers, with the
// sign of the left operand. Operands that do not fit a 64-bit integer and a
// right operand that truncates to 0 are errors: there is no integer result.
class modintOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    double a, b;
    if (QuickNumbers(vs, &a, &b)) [[likely]]
      return Remainder(a, left(), b, right());
    return Binary(vs, is,
                  [this](const Value& l, const Value& r, const parser::ASTNode* ln,
                         const parser::ASTNode* rn) -> Result {
                    if (!l.IsNumber() || !r.IsNumber()) [[unlikely]] {
                      return WrongKind<&Value::IsNumber>(util::ErrNotANumber, ln, l, rn, r);
                    }
                    return Remainder(l.AsNumber(), *ln, r.AsNumber(), *rn);
                  });
  }

 private:
  Result Remainder(double a, const parser::ASTNode& ln, double b, const parser::ASTNode& rn) const {
    int64_t rb = 0, ra = 0;
    if (!Truncate(b, &rb)) return RangeError(rn, b);
    if (!Truncate(a, &ra)) return RangeError(ln, a);
    if (rb == 0) {
      return NewRuntimeError(
          util::ErrRuntimeError,
          Format("Integer remainder by zero (right operand %v)", Value::Number(b)), &rn);
    }
    if (rb == -1) return Value::Number(0);  // also avoids INT64_MIN % -1
    return Value::Number(static_cast<double>(ra % rb));
  }
  static bool Truncate(double d, int64_t* out) {
    // Exactly the doubles whose truncation fits: -2^63 <= d < 2^63.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    *out = static_cast<int64_t>(d);
    return true;
  }
  Error RangeError(const parser::ASTNode& operand, double d) const {
    return NewRuntimeError(
        util::ErrRuntimeError,
        Format("Operand of %% does not fit a 64-bit integer (%v)", Value::Number(d)), &operand);
  }
};

// Ordering comparisons compare numbers; when that fails for any reason (an
// operand fails or is not a number) they compare the default text forms
// byte-wise, evaluating both operands again.
template <typename Cmp>
class orderOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    // Null without error stands for operands that are not both numbers;
    // that, the count error and operand errors lead to the text comparison.
    double a, b;
    if (QuickNumbers(vs, &a, &b)) [[likely]]
      return Value::Bool(Cmp()(a, b));
    Result num = Binary(vs, is,
                        [](const Value& l, const Value& r, const parser::ASTNode*,
                           const parser::ASTNode*) -> Result {
                          if (l.IsNumber() && r.IsNumber()) [[likely]] {
                            return Value::Bool(Cmp()(l.AsNumber(), r.AsNumber()));
                          }
                          return Result();
                        });
    if (!num.error && num.value.IsBool()) [[likely]]
      return num;
    return TextOrder(vs, is);
  }

 private:
  [[gnu::noinline]] Result TextOrder(parser::Scope& vs, parser::InstanceState& is) const {
    std::string sa, sb;
    OVRA_RETURN_IF_ERROR(StrOperands(vs, is, &sa, &sb));
    return Value::Bool(Cmp()(sa.compare(sb), 0));
  }
};

struct Ge {
  template <typename T>
  bool operator()(T a, T b) const {
    return a >= b;
  }
};
struct Gt {
  template <typename T>
  bool operator()(T a, T b) const {
    return a > b;
  }
};
struct Le {
  template <typename T>
  bool operator()(T a, T b) const {
    return a <= b;
  }
};
struct Lt {
  template <typename T>
  bool operator()(T a, T b) const {
    return a < b;
  }
};
using greaterequalOpRuntime = orderOpRuntime<Ge>;
using greaterOpRuntime = orderOpRuntime<Gt>;
using lessequalOpRuntime = orderOpRuntime<Le>;
using lessOpRuntime = orderOpRuntime<Lt>;

// Two numbers compare as binary64 (the language's equality of numbers);
// every other pair through Value::Equals.
template <bool kEqual>
class equalityOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    double a, b;
    if (QuickNumbers(vs, &a, &b)) [[likely]]
      return Value::Bool((a == b) == kEqual);
    return Binary(vs, is,
                  [](const Value& l, const Value& r, const parser::ASTNode*,
                     const parser::ASTNode*) -> Result {
                    if (l.IsNumber() && r.IsNumber()) {
                      return Value::Bool((l.AsNumber() == r.AsNumber()) == kEqual);
                    }
                    return Value::Bool(l.Equals(r) == kEqual);
                  });
  }
};
using equalOpRuntime = equalityOpRuntime<true>;
using notequalOpRuntime = equalityOpRuntime<false>;

// Both operands are evaluated before either is tested: no short-circuit.
struct And {
  bool operator()(bool a, bool b) const { return a && b; }
};
struct Or {
  bool operator()(bool a, bool b) const { return a || b; }
};
using andOpRuntime = kindOpRuntime<Booleans, And>;
using orOpRuntime = kindOpRuntime<Booleans, Or>;

class notOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    const parser::ASTNode* operand = Operand();
    if (operand == nullptr) [[unlikely]]
      return CheckOperands(1);
    Result v = EvalNode(*operand, vs, is);
    if (v.error) return std::move(v.error);
    if (!v.value.IsBool()) return OperandError(util::ErrNotABoolean, *operand, v.value);
    return Value::Bool(!v.value.AsBool());
  }
};

// The default text form of `v`: a text as it is, any other value written
// into `scratch`.
const std::string& TextForm(const Value& v, std::string* scratch) {
  if (v.IsText()) return v.AsText();
  v.AppendString(scratch);
  return *scratch;
}

template <bool kPrefix>
class affixOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  // Texts (the common case) are tested in place; a literal right operand
  // is read from the tree without a copy.
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    return Binary(vs, is,
                  [](const Value& l, const Value& r, const parser::ASTNode*,
                     const parser::ASTNode*) -> Result {
                    std::string sa, sb;
                    const std::string& a = TextForm(l, &sa);
                    const std::string& b = TextForm(r, &sb);
                    return Value::Bool(kPrefix ? a.starts_with(b) : a.ends_with(b));
                  });
  }
};
using beginswithOpRuntime = affixOpRuntime<true>;
using endswithOpRuntime = affixOpRuntime<false>;

// Compiled patterns of "like", keyed by their text. Programs usually match
// against a handful of fixed patterns, so a small cache saves compiling on
// every evaluation; it is emptied when full so memory stays bounded.
class PatternCache {
 public:
  static constexpr size_t kMaxEntries = 128;

  std::shared_ptr<const RE2> Get(const std::string& pattern) {
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(pattern);
      if (it != entries_.end()) return it->second;
    }
    RE2::Options opts;
    opts.set_log_errors(false);  // a bad pattern is a null result, not a log line
    auto re = std::make_shared<const RE2>(pattern, opts);
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.emplace(pattern, re);
    return re;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> entries_;  // GUARDED_BY(mu_)
};

PatternCache& Patterns() {
  // Sink actions run on the engine's workers, which are joined (or, when
  // one is stuck, the process ends at once) before static objects go.
  static PatternCache cache;
  return cache;
}

// "like": unanchored regular-expression search of the right operand's text
// in the left operand's text. Every failure (an operand error, a pattern
// that does not compile) yields null without error.
class likeOpRuntime final : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (node_->Children.size() != 2) return CheckOperands(2);
    Result l = EvalNode(left(), vs, is);
    if (l.error) return Value();
    Result r = EvalNode(right(), vs, is);
    if (r.error) return Value();
    std::string scratch;
    std::shared_ptr<const RE2> re = Patterns().Get(TextForm(r.value, &scratch));
    if (!re->ok()) return Value();
    scratch.clear();
    return Value::Bool(RE2::PartialMatch(TextForm(l.value, &scratch), *re));
  }
};

// "in": whether an element of the right list equals the left value.
class inOpRuntime : public operatorRuntime {
 public:
  using operatorRuntime::operatorRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    return Binary(vs, is,
                  [this](const Value& l, const Value& r, const parser::ASTNode*,
                         const parser::ASTNode* rightNode) -> Result {
                    if (!r.IsList()) return OperandError(util::ErrNotAList, *rightNode, r);
                    // A flat value is compared with the items in place; a list
                    // or map is compared with a copy, as comparing it takes the
                    // locks of the containers it meets (and the list may hold
                    // itself).
                    if (!l.IsList() && !l.IsMap()) return Value::Bool(r.AsList()->ContainsFlat(l));
                    for (const Value& item : r.AsList()->Snapshot()) {
                      if (item.Equals(l)) return Value::Bool(true);
                    }
                    return Value::Bool(false);
                  });
  }
};

class notinOpRuntime final : public inOpRuntime {
 public:
  using inOpRuntime::inOpRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    Result r = inOpRuntime::Eval(vs, is);
    if (r.error) return r;
    return Value::Bool(!r.value.AsBool());
  }
};

// The operation of an arithmetic component, as QuickArithmetic calls it.
template <typename Op>
double Apply(double a, double b) {
  return Op()(a, b);
}

}  // namespace

InlineArithmetic InlineArithmetic::Of(const parser::ASTNode& n) {
  InlineArithmetic a;
  const parser::Runtime* rt = n.Runtime.get();
  if (rt == nullptr || rt->Constant() != nullptr || n.Children.size() != 2) return a;
  const std::type_info& type = typeid(*rt);
  const Op op = type == typeid(plusOpRuntime)     ? kPlus
                : type == typeid(minusOpRuntime)  ? kMinus
                : type == typeid(timesOpRuntime)  ? kTimes
                : type == typeid(divOpRuntime)    ? kDiv
                : type == typeid(divintOpRuntime) ? kDivInt
                                                  : kNone;
  if (op == kNone) return a;
  if (QuickOperand::Of(*n.Children[0]).quick() && QuickOperand::Of(*n.Children[1]).quick()) {
    return a;
  }
  a.op_ = op;
  a.left_ = n.Children[0].get();
  a.right_ = n.Children[1].get();
  a.leftRuntime_ = DirectRuntime(*a.left_);
  a.rightRuntime_ = DirectRuntime(*a.right_);
  a.component_ = rt;
  a.notNumbers_ = [](const parser::Runtime& component, const Value& l, const Value& r) {
    return static_cast<const operatorRuntime&>(component).NotNumbers(l, r);
  };
  return a;
}

QuickArithmetic QuickArithmetic::Of(const parser::ASTNode& n) {
  QuickArithmetic q;
  const parser::Runtime* rt = n.Runtime.get();
  if (rt == nullptr || n.Children.size() != 2) return q;
  const std::type_info& type = typeid(*rt);
  double (*op)(double, double) = type == typeid(plusOpRuntime)     ? &Apply<std::plus<double>>
                                 : type == typeid(minusOpRuntime)  ? &Apply<std::minus<double>>
                                 : type == typeid(timesOpRuntime)  ? &Apply<Times>
                                 : type == typeid(divOpRuntime)    ? &Apply<Div>
                                 : type == typeid(divintOpRuntime) ? &Apply<DivInt>
                                                                   : nullptr;
  if (op == nullptr) return q;
  q.left_ = QuickOperand::Of(*n.Children[0]);
  q.right_ = QuickOperand::Of(*n.Children[1]);
  if (q.left_.quick() && q.right_.quick()) q.op_ = op;
  return q;
}

void RegisterOperatorComponents(ProviderMap& map) {
  map["plus"] = &NewComponent<plusOpRuntime>;
  map["minus"] = &NewComponent<minusOpRuntime>;
  map["times"] = &NewComponent<timesOpRuntime>;
  map["div"] = &NewComponent<divOpRuntime>;
  map["divint"] = &NewComponent<divintOpRuntime>;
  map["modint"] = &NewComponent<modintOpRuntime>;
  map[">="] = &NewComponent<greaterequalOpRuntime>;
  map[">"] = &NewComponent<greaterOpRuntime>;
  map["<="] = &NewComponent<lessequalOpRuntime>;
  map["<"] = &NewComponent<lessOpRuntime>;
  map["=="] = &NewComponent<equalOpRuntime>;
  map["!="] = &NewComponent<notequalOpRuntime>;
  map["and"] = &NewComponent<andOpRuntime>;
  map["or"] = &NewComponent<orOpRuntime>;
  map["not"] = &NewComponent<notOpRuntime>;
  map["like"] = &NewComponent<likeOpRuntime>;
  map["hasprefix"] = &NewComponent<beginswithOpRuntime>;
  map["hassuffix"] = &NewComponent<endswithOpRuntime>;
  map["in"] = &NewComponent<inOpRuntime>;
  map["notin"] = &NewComponent<notinOpRuntime>;
}

}  // namespace ovra::interpreter
