#include "parser/ast.h"

#include <vector>

#include "value/format.h"

namespace ovra::parser {

ASTNode::ASTNode(std::string name, std::optional<LexToken> token)
    : Name(std::move(name)), Token(std::move(token)), Kind(NodeKindOf(Name)) {}

ASTNode::ASTNode(std::string_view name, LexToken&& token)
    : Name(name), Token(std::in_place, std::move(token)), Kind(NodeKindOf(name)) {}

ASTNode::ASTNode(std::string_view name) : Name(name), Kind(NodeKindOf(name)) {}

ASTNode::ASTNode(NodeKind kind, LexToken&& token)
    : Name(NodeKindName(kind)), Token(std::in_place, std::move(token)), Kind(kind) {}

ASTNode::ASTNode(NodeKind kind) : Name(NodeKindName(kind)), Kind(kind) {}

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

// The walks below keep their own stack instead of recursing: a tree is as
// high as its longest operator chain, which the parser does not bound, and
// the dumps must not run out of a thread's stack on any tree.

// One line of the level string: the node at `indent` levels.
void WriteLine(const ASTNode& n, int indent, std::string* out) {
  out->append(static_cast<size_t>(2 * indent), ' ');
  if (n.Token && n.Kind == NodeKind::kString) {
    *out += Format("%v: '%v'", n.Name, n.Token->Val);
  } else if (n.Token && (n.Kind == NodeKind::kNumber || n.Kind == NodeKind::kIdentifier)) {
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
}

void WriteLevels(const ASTNode& root, int depth_limit, std::string* out) {
  struct Item {
    const ASTNode* node;
    int indent;
    int limit;  // levels still to write below the node; -1: all
  };
  std::vector<Item> todo{{&root, 0, depth_limit}};
  while (!todo.empty()) {
    Item it = todo.back();
    todo.pop_back();
    WriteLine(*it.node, it.indent, out);
    if (it.limit == 0) continue;
    const auto& kids = it.node->Children;
    for (size_t i = kids.size(); i-- > 0;) {
      if (kids[i]) todo.push_back({kids[i].get(), it.indent + 1, it.limit < 0 ? -1 : it.limit - 1});
    }
  }
}

// The differences of two nodes themselves (not of their children's
// contents), one line each; a different number of comments or children
// replaces what was found before.
std::string OwnDifferences(const ASTNode& n, const ASTNode& other, bool ignore) {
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
  }
  return msg;
}

// Compares children before the node itself, so the deepest difference on
// the leftmost path is the one reported. The path to a node is the names on
// the stack, written out only for the difference reported.
std::pair<bool, std::string> EqualsFrom(const ASTNode& root, const ASTNode& other, bool ignore,
                                        const std::string& root_path) {
  struct Frame {
    const ASTNode* a;
    const ASTNode* b;
    std::string msg;
    size_t next = 0;  // the next child pair to compare
  };
  std::vector<Frame> stack;
  auto path = [&stack, &root_path] {
    std::string p = root_path;
    for (size_t i = 1; i < stack.size(); i++) p += Format(" > %v", stack[i].a->Name);
    return p;
  };
  stack.push_back({&root, &other, OwnDifferences(root, other, ignore)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ASTNode& n = *f.a;
    if (n.Children.size() == f.b->Children.size() && f.next < n.Children.size()) {
      size_t i = f.next++;
      const ASTNode* a = n.Children[i].get();
      const ASTNode* b = f.b->Children[i].get();
      if (a == nullptr || b == nullptr) {
        if (a != b)
          return {false, Format("Path to difference: %v\n\nChild %v is missing\n", path(), i)};
        continue;
      }
      std::string msg = OwnDifferences(*a, *b, ignore);
      stack.push_back({a, b, std::move(msg)});  // `f` is not used after this
      continue;
    }
    if (!f.msg.empty()) {
      std::string nodes = "AST Nodes:\n" + n.LevelString(1) + "vs\n" + f.b->LevelString(1);
      return {false, Format("Path to difference: %v\n\n%v\n%v", path(), f.msg, nodes)};
    }
    stack.pop_back();
  }
  return {true, ""};
}

}  // namespace

std::string ASTNode::String() const { return LevelString(-1); }

std::string ASTNode::LevelString(int depth_limit) const {
  std::string out;
  WriteLevels(*this, depth_limit, &out);
  return out;
}

std::pair<bool, std::string> ASTNode::Equals(const ASTNode& other,
                                             bool ignore_token_position) const {
  return EqualsFrom(*this, other, ignore_token_position, Name);
}

ovra::Value ASTNode::ToJSONObject() const {
  using ovra::Value;
  // A node's map is finished once the maps of all its children are: each
  // frame collects its children's maps, in order.
  struct Frame {
    const ASTNode* node;
    Value obj;
    std::vector<Value> kids;
    size_t next = 0;
  };
  auto start = [](const ASTNode& n) {
    Frame f{&n, Value::NewMap(), {}};
    Map& m = *f.obj.AsMap();
    m.Set(Value::Text("name"), Value::Text(n.Name));
    if (!n.Meta.empty()) {
      std::vector<Value> metas;
      metas.reserve(n.Meta.size());
      for (const auto& md : n.Meta) {
        Value e = Value::NewMap();
        e.AsMap()->Set(Value::Text("type"), Value::Text(md->Type()));
        e.AsMap()->Set(Value::Text("value"), Value::Text(md->Value()));
        metas.push_back(std::move(e));
      }
      m.Set(Value::Text("meta"), Value::NewList(std::move(metas)));
    }
    f.kids.reserve(n.Children.size());
    return f;
  };
  auto finish = [](Frame& f) {
    const ASTNode& n = *f.node;
    Map& m = *f.obj.AsMap();
    if (!n.Children.empty()) m.Set(Value::Text("children"), Value::NewList(std::move(f.kids)));
    if (n.Token) {
      m.Set(Value::Text("id"), Value::Number(static_cast<double>(n.Token->ID)));
      if (!n.Token->Val.empty()) m.Set(Value::Text("value"), Value::Text(n.Token->Val));
      m.Set(Value::Text("identifier"), Value::Bool(n.Token->Identifier));
      m.Set(Value::Text("allowescapes"), Value::Bool(n.Token->AllowEscapes));
      m.Set(Value::Text("pos"), Value::Number(n.Token->Pos));
      m.Set(Value::Text("line"), Value::Number(n.Token->Lline));
      m.Set(Value::Text("linepos"), Value::Number(n.Token->Lpos));
    }
    return std::move(f.obj);
  };
  std::vector<Frame> stack;
  stack.push_back(start(*this));
  while (true) {
    Frame& f = stack.back();
    const auto& kids = f.node->Children;
    while (f.next < kids.size() && !kids[f.next]) f.next++;
    if (f.next < kids.size()) {
      const ASTNode& child = *kids[f.next++];
      stack.push_back(start(child));  // `f` is not used after this
      continue;
    }
    Value done = finish(f);
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().kids.push_back(std::move(done));
  }
}

}  // namespace ovra::parser
