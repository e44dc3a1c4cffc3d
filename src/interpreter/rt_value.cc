// Literals: true, false, null, numbers, strings (with interpolation), lists
// and maps.
#include <charconv>
#include <cmath>
#include <system_error>

#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "interpreter/interpolation.h"
#include "scope/varsscope.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

// The literals below make their value once and hand it out as their
// constant (see parser::Runtime::Constant), so evaluating one is a copy.
template <typename Make>
class constantRuntime final : public baseRuntime {
 public:
  constantRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
      : baseRuntime(erp, node), value_(Make()()) {
    constant_ = &value_;
  }
  Result Eval(parser::Scope&, parser::InstanceState&) const override { return value_; }

 private:
  const Value value_;
};

struct MakeTrue {
  Value operator()() const { return Value::Bool(true); }
};
struct MakeFalse {
  Value operator()() const { return Value::Bool(false); }
};
struct MakeNull {
  Value operator()() const { return Value(); }
};
using trueRuntime = constantRuntime<MakeTrue>;
using falseRuntime = constantRuntime<MakeFalse>;
using nullRuntime = constantRuntime<MakeNull>;

// The number is parsed once, by Validate; evaluating an unvalidated number
// yields 0.
class numberValueRuntime final : public baseRuntime {
 public:
  numberValueRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node) : baseRuntime(erp, node) {
    constant_ = &numValue_;
  }

  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    const std::string text = node_->Token ? node_->Token->Val : std::string();
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      return NewError(Format("Cannot convert %q to a number: value out of range", text));
    }
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
      return NewError(Format("Cannot convert %q to a number: invalid syntax", text));
    }
    numValue_ = Value::Number(d);
    return nullptr;
  }

  Result Eval(parser::Scope&, parser::InstanceState&) const override { return numValue_; }

 private:
  Value numValue_ = Value::Number(0);
};

// The token's text; strings that allow escapes are interpolated. The text
// value is made once, so a literal without "{{" costs only the marker scan.
// A literal that could be a member name shares its text with every other
// such literal and member path (Value::KeyText): class maps are written
// with literal keys, and their objects' members are then found by address.
class stringValueRuntime final : public baseRuntime {
 public:
  stringValueRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
      : baseRuntime(erp, node),
        text_(Value::KeyText(node->Token ? node->Token->Val : std::string())),
        interpolate_(node->Token && node->Token->AllowEscapes &&
                     node->Token->Val.find("{{") != std::string::npos),
        scopeName_(interpolate_ ? scope::NameFromASTNode(*node) : std::string()) {
    if (!interpolate_) constant_ = &text_;
  }

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (!interpolate_) return text_;
    return Value::Text(Interpolate(*erp_, *node_, scopeName_, text_.AsText(), vs, is, cache_));
  }

 private:
  mutable InterpolationCache cache_;  // changes nothing a program can observe
  const Value text_;
  const bool interpolate_;
  const std::string scopeName_;
};

class listValueRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    std::vector<Value> items;
    items.reserve(node_->Children.size());
    for (const auto& child : node_->Children) {
      Result r = EvalNode(*child, vs, is);
      if (r.error) return Result(Value::NewList(std::move(items)), std::move(r.error));
      items.push_back(std::move(r.value));
    }
    return Value::NewList(std::move(items));
  }
};

class mapValueRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    Value m = Value::NewMap();
    for (const auto& child : node_->Children) {
      if (child->Kind != parser::NodeKind::kKVP || child->Children.size() != 2) {
        return Result(
            m, NewRuntimeError(util::ErrInvalidConstruct,
                               "Map entries must be key-value pairs (key: value)", child.get()));
      }
      Result key = EvalNode(*child->Children[0], vs, is);
      if (key.error) return Result(m, std::move(key.error));
      if (key.value.IsList() || key.value.IsMap()) {
        // A container key could change after it was stored and never be
        // found again, so it is refused.
        return Result(
            m, NewRuntimeError(util::ErrInvalidState,
                               Format("A list or map cannot be a map key (key is %v)", key.value),
                               child->Children[0].get()));
      }
      Result val = EvalNode(*child->Children[1], vs, is);
      if (val.error) return Result(m, std::move(val.error));
      m.AsMap()->Set(key.value, std::move(val.value));
    }
    return m;
  }
};

}  // namespace

void RegisterValueComponents(ProviderMap& map) {
  map["string"] = &NewComponent<stringValueRuntime>;
  map["number"] = &NewComponent<numberValueRuntime>;
  map["list"] = &NewComponent<listValueRuntime>;
  map["map"] = &NewComponent<mapValueRuntime>;
  map["true"] = &NewComponent<trueRuntime>;
  map["false"] = &NewComponent<falseRuntime>;
  map["null"] = &NewComponent<nullRuntime>;
}

}  // namespace ovra::interpreter
