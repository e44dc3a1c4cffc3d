#include "parser/ast.h"

#include "value/format.h"

namespace ovra::parser {

ASTNode::ASTNode(std::string name, std::optional<LexToken> token)
    : Name(std::move(name)), Token(std::move(token)) {}

ASTNode::ASTNode(std::string_view name, LexToken&& token)
    : Name(name), Token(std::in_place, std::move(token)) {}

ASTNode::ASTNode(std::string_view name) : Name(name) {}

namespace {

// Releasing a tree recurses once per level. Trees from the parser are
// bounded in height, but nodes can also be assembled by hand, and an
// operator chain is as deep as it is long; past this many levels a release
// hands the children to the outermost release on the thread, which frees
// them in a loop, so the stack stays bounded for any shape.
constexpr int kMaxRecursiveRelease = 256;
thread_local int tl_release_depth = 0;
thread_local std::vector<std::shared_ptr<ASTNode>>* tl_deferred = nullptr;

}  // namespace

ASTNode::~ASTNode() {
  if (Children.empty()) return;
  if (tl_release_depth >= kMaxRecursiveRelease && tl_deferred != nullptr) {
    for (auto& c : Children) tl_deferred->push_back(std::move(c));
    return;
  }
  const bool outermost = tl_deferred == nullptr;
  std::vector<std::shared_ptr<ASTNode>> deferred;
  if (outermost) tl_deferred = &deferred;
  tl_release_depth++;
  Children.clear();
  while (outermost && !deferred.empty()) {
    std::shared_ptr<ASTNode> n = std::move(deferred.back());
    deferred.pop_back();
    n.reset();
  }
  tl_release_depth--;
  if (outermost) tl_deferred = nullptr;
}

namespace {

void WriteLevel(const ASTNode& n, int indent, int depth_limit, std::string* out) {
  out->append(static_cast<size_t>(2 * indent), ' ');
  if (n.Token && n.Name == kNodeString) {
    *out += Format("%v: '%v'", n.Name, n.Token->Val);
  } else if (n.Token && (n.Name == kNodeNumber || n.Name == kNodeIdentifier)) {
    *out += Format("%v: %v", n.Name, n.Token->Val);
  } else {
    *out += n.Name;
  }
  if (!n.Meta.empty()) {
    *out += " #";
    for (const auto& m : n.Meta) {
      out->push_back(' ');
      *out += m->Value();
    }
  }
  out->push_back('\n');
  if (depth_limit == 0) return;
  for (const auto& c : n.Children) {
    if (c) WriteLevel(*c, indent + 1, depth_limit < 0 ? -1 : depth_limit - 1, out);
  }
}

std::pair<bool, std::string> EqualsAt(const ASTNode& n, const ASTNode& other, bool ignore,
                                      const std::string& path) {
  std::string msg;
  if (n.Name != other.Name) msg += Format("Name is different %v vs %v\n", n.Name, other.Name);
  if (n.Token && other.Token) {
    auto [ok, tmsg] = n.Token->Equals(*other.Token, ignore);
    if (!ok) msg += Format("Token is different:\n%v\n", tmsg);
  }
  if (n.Meta.size() != other.Meta.size()) {
    msg = Format("Number of meta data entries is different %v vs %v\n", n.Meta.size(),
                 other.Meta.size());
  } else {
    for (size_t i = 0; i < n.Meta.size(); i++) {
      std::string ta = n.Meta[i]->Type();
      std::string tb = other.Meta[i]->Type();
      if (ta != tb) {
        msg += Format("Meta data type is different %v vs %v\n", ta, tb);
      } else {
        std::string va = n.Meta[i]->Value();
        std::string vb = other.Meta[i]->Value();
        if (va != vb) msg += Format("Meta data value is different %v vs %v\n", va, vb);
      }
    }
  }
  if (n.Children.size() != other.Children.size()) {
    msg = Format("Number of children is different %v vs %v\n", n.Children.size(),
                 other.Children.size());
  } else {
    for (size_t i = 0; i < n.Children.size(); i++) {
      const ASTNode* a = n.Children[i].get();
      const ASTNode* b = other.Children[i].get();
      if (a == nullptr || b == nullptr) {
        if (a != b)
          return {false, Format("Path to difference: %v\n\nChild %v is missing\n", path, i)};
        continue;
      }
      auto [ok, cmsg] = EqualsAt(*a, *b, ignore, Format("%v > %v", path, a->Name));
      if (!ok) return {false, std::move(cmsg)};
    }
  }
  if (msg.empty()) return {true, ""};
  std::string nodes = "AST Nodes:\n" + n.LevelString(1) + "vs\n" + other.LevelString(1);
  return {false, Format("Path to difference: %v\n\n%v\n%v", path, msg, nodes)};
}

}  // namespace

std::string ASTNode::String() const { return LevelString(-1); }

std::string ASTNode::LevelString(int depth_limit) const {
  std::string out;
  WriteLevel(*this, 0, depth_limit, &out);
  return out;
}

std::pair<bool, std::string> ASTNode::Equals(const ASTNode& other,
                                             bool ignore_token_position) const {
  return EqualsAt(*this, other, ignore_token_position, Name);
}

ovra::Value ASTNode::ToJSONObject() const {
  using ovra::Value;
  Value obj = Value::NewMap();
  Map& m = *obj.AsMap();
  m.Set(Value::Text("name"), Value::Text(Name));
  if (!Meta.empty()) {
    std::vector<Value> metas;
    metas.reserve(Meta.size());
    for (const auto& md : Meta) {
      Value e = Value::NewMap();
      e.AsMap()->Set(Value::Text("type"), Value::Text(md->Type()));
      e.AsMap()->Set(Value::Text("value"), Value::Text(md->Value()));
      metas.push_back(std::move(e));
    }
    m.Set(Value::Text("meta"), Value::NewList(std::move(metas)));
  }
  if (!Children.empty()) {
    std::vector<Value> kids;
    kids.reserve(Children.size());
    for (const auto& c : Children) {
      if (c) kids.push_back(c->ToJSONObject());
    }
    m.Set(Value::Text("children"), Value::NewList(std::move(kids)));
  }
  if (Token) {
    m.Set(Value::Text("id"), Value::Number(static_cast<double>(Token->ID)));
    if (!Token->Val.empty()) m.Set(Value::Text("value"), Value::Text(Token->Val));
    m.Set(Value::Text("identifier"), Value::Bool(Token->Identifier));
    m.Set(Value::Text("allowescapes"), Value::Bool(Token->AllowEscapes));
    m.Set(Value::Text("pos"), Value::Number(Token->Pos));
    m.Set(Value::Text("line"), Value::Number(Token->Lline));
    m.Set(Value::Text("linepos"), Value::Number(Token->Lpos));
  }
  return obj;
}

}  // namespace ovra::parser
