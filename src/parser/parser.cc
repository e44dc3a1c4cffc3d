// The parser: prototypes, the parse state and the grammar handlers.
//
// Every token kind has a prototype node with a binding power, an optional
// prefix handler (the token starts an expression) and an optional infix
// handler (the token follows a left operand). `run` drives them by binding
// power; statements, blocks and the compound statements have handlers of
// their own. Nodes get their runtime components the moment they are made.
#include "parser/parser.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "parser/la_buffer.h"
#include "parser/lexer.h"
#include "value/format.h"

namespace ovra::parser {

class Parser;  // the state of one parse, below

namespace {

// The parse handlers of a prototype.
using NullDenotation = ParseResult (*)(Parser& p, std::shared_ptr<ASTNode> self);
using LeftDenotation = ParseResult (*)(Parser& p, std::shared_ptr<ASTNode> self,
                                       std::shared_ptr<ASTNode> left);

struct Prototype {
  bool defined = false;
  NodeKind kind = NodeKind::kPunctuation;
  int binding = 0;
  NullDenotation nd = nullptr;
  LeftDenotation ld = nullptr;
};

using PrototypeTable = std::array<Prototype, kTokenIDCount>;
const PrototypeTable& AstNodeMap();

ParseResult Fail(Error e) { return ParseResult{nullptr, std::move(e)}; }

// The binding power of an operator node's token kind.
int BindingOf(const ASTNode& n) { return AstNodeMap()[static_cast<size_t>(n.Token->ID)].binding; }

// Appends a child and returns it.
ASTNode* AddChild(ASTNode& parent, std::shared_ptr<ASTNode> child) {
  return parent.Children.emplace_back(std::move(child)).get();
}

}  // namespace

// The state of one parse: its name (for error texts), the current look-ahead
// node, the look-ahead buffer, the provider, and the parse-local pieces (the
// block-brace replacement and the nesting depth). Never shared.
class Parser {
 public:
  Parser(std::string_view parseName, Lexer* lexer, RuntimeProvider* provider,
         SourceTextPtr sourceText)
      : name(parseName), tokens(lexer, 3), rp(provider), source(std::move(sourceText)) {}

  // Error paths and node creation stay out of line: the handlers recurse once
  // per nesting level, and what the compiler inlines into them is paid for
  // in stack at every level.
  [[gnu::noinline]] Error newParserError(const ErrorKind& kind, std::string detail,
                                         const LexToken& t) const {
    return std::make_shared<ParseError>(name, kind, std::move(detail), t.Lline, t.Lpos, source);
  }

  // Makes a node from the prototype of `id` (the parser's instance step):
  // a structural node without token, or one carrying a copy of `token`.
  [[gnu::noinline]] std::shared_ptr<ASTNode> instance(LexTokenID id) {
    const Prototype& proto = AstNodeMap()[static_cast<size_t>(id)];
    if (spare) {
      std::shared_ptr<ASTNode> n = reuseSpare(proto);
      n->Token.reset();
      return withRuntime(std::move(n));
    }
    return withRuntime(std::make_shared<ASTNode>(proto.kind));
  }
  [[gnu::noinline]] std::shared_ptr<ASTNode> instance(LexTokenID id, const LexToken& token) {
    return instanceOf(AstNodeMap()[static_cast<size_t>(id)], LexToken(token));
  }
  [[gnu::noinline]] std::shared_ptr<ASTNode> instanceOf(const Prototype& proto, LexToken&& token) {
    if (source) token.Source = source;
    if (spare) {
      std::shared_ptr<ASTNode> n = reuseSpare(proto);
      n->Token = std::move(token);
      return withRuntime(std::move(n));
    }
    return withRuntime(std::make_shared<ASTNode>(proto.kind, std::move(token)));
  }
  std::shared_ptr<ASTNode> withRuntime(std::shared_ptr<ASTNode> n) {
    if (rp != nullptr) n->Runtime = rp->Runtime(n.get());
    return n;
  }

  // Most punctuation nodes ("(", ",", ")", ...) are dropped as soon as they
  // are consumed. The last one dropped is kept and made into the next node,
  // which saves an allocation and a release for about every third token. A
  // node is only reused when nothing else refers to it.
  void recycle(std::shared_ptr<ASTNode> n) {
    if (n && n.use_count() == 1) spare = std::move(n);
  }
  // The spare node, cleared and set up from `proto` (the caller sets the
  // token).
  std::shared_ptr<ASTNode> reuseSpare(const Prototype& proto) {
    std::shared_ptr<ASTNode> n = std::move(spare);
    n->Runtime.reset();
    n->Meta.clear();
    n->Children.clear();
    // Node names are short constants: copied without the general replace.
    n->Kind = proto.kind;
    const std::string_view nodeName = NodeKindName(proto.kind);
    n->Name.resize_and_overwrite(nodeName.size(), [nodeName](char* to, size_t) {
      if (!nodeName.empty()) std::memcpy(to, nodeName.data(), nodeName.size());
      return nodeName.size();
    });
    return n;
  }

  // Reads the next node; line comments before it go to `current` (the node
  // just consumed), when there is one.
  [[gnu::noinline]] ParseResult next(ASTNode* current);
  // next() when comments come first (rare), and the node of the token
  // `t` in front of the look-ahead buffer (null: the stream has ended).
  [[gnu::noinline]] ParseResult nextAfterComments(ASTNode* current);
  ParseResult nodeFromFront(LexToken* t);
  ParseResult run(int right_binding);
  // Advances to the next node; returns that step's error.
  [[gnu::noinline]] Error advance() {
    ParseResult r = next(node.get());
    if (r.error) return r.error;
    recycle(std::exchange(node, std::move(r.node)));
    node_proto = next_proto;
    return nullptr;
  }
  // Advances after `current`, which the caller has taken out of `node`.
  [[gnu::noinline]] Error advanceFrom(ASTNode* current) {
    ParseResult r = next(current);
    if (r.error) return r.error;
    node = std::move(r.node);
    node_proto = next_proto;
    return nullptr;
  }
  bool hasMoreStatements(const ASTNode* current_node) const;
  bool at(LexTokenID id) const { return node && node->Token && node->Token->ID == id; }
  LexTokenID currentID() const { return node && node->Token ? node->Token->ID : TokenError; }

  std::string name;
  // The look-ahead node and the prototype it was made from (whose handlers
  // and binding the parse uses; the node itself keeps none of them).
  std::shared_ptr<ASTNode> node;
  const Prototype* node_proto = nullptr;
  const Prototype* next_proto = nullptr;  // that of the node `next` made last
  LABuffer tokens;
  RuntimeProvider* rp;
  // The file being parsed, given to every token that becomes a node and to
  // every error; null for text that was not read from a file.
  SourceTextPtr source;
  std::shared_ptr<ASTNode> spare;  // a dropped node for reuse, see recycle

  // While a condition of "if", "elif" or "for" is parsed, "{" starts the
  // block instead of a map, so the condition stops in front of it.
  bool lbrace_is_block = false;
  // Current nesting: expressions being parsed plus blocks being parsed.
  int depth = 0;
};

namespace {

// Counts nesting levels added one by one (the segments of an access
// chain) for as long as it lives.
class NestingLevels {
 public:
  explicit NestingLevels(Parser* p) : p_(p) {}
  ~NestingLevels() { p_->depth -= count_; }
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;
  void Add() {
    p_->depth++;
    count_++;
  }

 private:
  Parser* p_;
  int count_ = 0;
};

// Counts one nesting level for as long as it lives.
class NestingLevel {
 public:
  explicit NestingLevel(Parser* p) : p_(p) { p_->depth++; }
  ~NestingLevel() { p_->depth--; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  Parser* p_;
};

// The error for a token that stands where `ids` were required.
[[gnu::noinline]] Error unexpected(Parser& p) {
  const LexToken& t = *p.node->Token;
  if (t.ID == TokenEOF) return p.newParserError(ErrUnexpectedEnd, "", t);
  return p.newParserError(ErrUnexpectedToken, t.Val, t);
}

[[gnu::noinline]] Error tokenError(Parser& p, const ErrorKind& kind, const LexToken& t) {
  return p.newParserError(kind, t.String(), t);
}

[[gnu::noinline]] Error nestingError(Parser& p, const LexToken& t) {
  return p.newParserError(ErrUnexpectedToken,
                          Format("nesting deeper than %d levels", kMaxNestingDepth), t);
}

Error skipToken(Parser& p, std::initializer_list<LexTokenID> ids) {
  LexTokenID id = p.currentID();
  for (LexTokenID want : ids) {
    if (id == want) return p.advance();
  }
  return unexpected(p);
}

Error acceptChild(Parser& p, ASTNode* self, LexTokenID id) {
  std::shared_ptr<ASTNode> n = std::move(p.node);
  if (Error e = p.advanceFrom(n.get())) return e;
  if (n->Token->ID != id) return p.newParserError(ErrUnexpectedToken, n->Token->Val, *n->Token);
  AddChild(*self, std::move(n));
  return nullptr;
}

// block := "{" [ statement { [";"] statement } ] "}"
ParseResult parseInnerStatements(Parser& p, std::shared_ptr<ASTNode> self) {
  if (p.depth >= kMaxNestingDepth && p.at(TokenLBrace))
    return Fail(nestingError(p, *p.node->Token));
  NestingLevel level(&p);
  if (Error e = skipToken(p, {TokenLBrace})) return Fail(e);
  // Nodes are handed on (no reference count traffic) and kept as plain
  // pointers where the parse goes on using them.
  ASTNode* stmts = AddChild(*self, p.instance(TokenStatements));
  if (!p.at(TokenRBrace)) {
    ParseResult r = p.run(0);
    if (r.error) return r;
    if (!p.at(TokenEOF)) {
      const ASTNode* last = AddChild(*stmts, std::move(r.node));
      while (p.hasMoreStatements(last)) {
        if (p.at(TokenSemicolon)) {
          if (Error e = skipToken(p, {TokenSemicolon})) return Fail(e);
        } else if (p.at(TokenRBrace)) {
          break;
        }
        r = p.run(0);
        if (r.error) return r;
        last = AddChild(*stmts, std::move(r.node));
      }
    }
  }
  if (Error e = skipToken(p, {TokenRBrace})) return Fail(e);
  return ParseResult{std::move(self), nullptr};
}

// The prototype that replaces "{" while a condition is parsed.
const Prototype kBlockBrace{true, NodeKind::kPunctuation, 0, parseInnerStatements, nullptr};

// term := string | number | "true" | "false" | "null" | "break" | "continue"
ParseResult ndTerm(Parser&, std::shared_ptr<ASTNode> self) {
  return ParseResult{std::move(self), nullptr};
}

// inner := "(" expression ")"
ParseResult ndInner(Parser& p, std::shared_ptr<ASTNode> self) {
  p.recycle(std::move(self));
  ParseResult r = p.run(0);
  if (r.error) return r;
  if (Error e = skipToken(p, {TokenRParen})) return Fail(e);
  return r;
}

// prefix := operator expression   (operand bound 20 tighter than the operator)
ParseResult ndPrefix(Parser& p, std::shared_ptr<ASTNode> self) {
  ParseResult r = p.run(BindingOf(*self) + 20);
  if (r.error) return r;
  AddChild(*self, std::move(r.node));
  return ParseResult{std::move(self), nullptr};
}

// infix := expression operator expression   (left associative)
ParseResult ldInfix(Parser& p, std::shared_ptr<ASTNode> self, std::shared_ptr<ASTNode> left) {
  ParseResult r = p.run(BindingOf(*self));
  if (r.error) return r;
  AddChild(*self, std::move(left));
  AddChild(*self, std::move(r.node));
  return ParseResult{std::move(self), nullptr};
}

// elements := { expression [","] } close   (stops early at the end of input)
Error parseElements(Parser& p, ASTNode* container, LexTokenID close) {
  while (!p.at(close) && !p.at(TokenEOF)) {
    ParseResult r = p.run(0);
    if (r.error) return r.error;
    AddChild(*container, std::move(r.node));
    if (p.at(TokenComma)) {
      if (Error e = skipToken(p, {TokenComma})) return e;
    }
  }
  return skipToken(p, {close});
}

// list := "[" { expression [","] } "]"
ParseResult ndList(Parser& p, std::shared_ptr<ASTNode> self) {
  auto list = p.instance(TokenList, *self->Token);
  p.recycle(std::move(self));
  if (Error e = parseElements(p, list.get(), TokenRBrack)) return Fail(e);
  return ParseResult{std::move(list), nullptr};
}

// map := "{" { expression [","] } "}"
ParseResult ndMap(Parser& p, std::shared_ptr<ASTNode> self) {
  auto map = p.instance(TokenMap, *self->Token);
  p.recycle(std::move(self));
  if (Error e = parseElements(p, map.get(), TokenRBrace)) return Fail(e);
  return ParseResult{std::move(map), nullptr};
}

// import := "import" string "as" identifier
ParseResult ndImport(Parser& p, std::shared_ptr<ASTNode> self) {
  if (Error e = acceptChild(p, self.get(), TokenString)) return Fail(e);
  if (Error e = skipToken(p, {TokenAs})) return Fail(e);
  if (Error e = acceptChild(p, self.get(), TokenIdentifier)) return Fail(e);
  return ParseResult{std::move(self), nullptr};
}

// sink := "sink" identifier { clause [","] } block
// (clauses are parsed with binding 150 so that they stop in front of "{")
ParseResult ndSkink(Parser& p, std::shared_ptr<ASTNode> self) {
  if (Error e = acceptChild(p, self.get(), TokenIdentifier)) return Fail(e);
  while (!p.at(TokenLBrace) && !p.at(TokenEOF)) {
    ParseResult r = p.run(150);
    if (r.error) return r;
    AddChild(*self, std::move(r.node));
    if (p.at(TokenComma)) {
      if (Error e = skipToken(p, {TokenComma})) return Fail(e);
    }
  }
  return parseInnerStatements(p, std::move(self));
}

// function := "func" [identifier] "(" { parameter [","] } ")" block
ParseResult ndFunc(Parser& p, std::shared_ptr<ASTNode> self) {
  if (p.at(TokenIdentifier)) {
    if (Error e = acceptChild(p, self.get(), TokenIdentifier)) return Fail(e);
  }
  if (Error e = skipToken(p, {TokenLParen})) return Fail(e);
  ASTNode* params = AddChild(*self, p.instance(TokenParams));
  if (Error e = parseElements(p, params, TokenRParen)) return Fail(e);
  return parseInnerStatements(p, std::move(self));
}

// return := "return" [expression on the same line]
ParseResult ndReturn(Parser& p, std::shared_ptr<ASTNode> self) {
  if (p.node->Token->Lline == self->Token->Lline) {
    ParseResult r = p.run(0);
    if (r.error) return r;
    AddChild(*self, std::move(r.node));
  }
  return ParseResult{std::move(self), nullptr};
}

// identifier := name { "." name | "(" { expression [","] } ")" | "[" expression "]" }
// An index bracket belongs to the chain only on the line of the first name,
// so a list on the next line starts a new statement.
ParseResult ndIdentifier(Parser& p, std::shared_ptr<ASTNode> self) {
  ASTNode* current = self.get();
  NestingLevels chain(&p);  // each segment nests one level deeper
  while (true) {
    if (p.at(TokenDot)) {
      if (p.depth >= kMaxNestingDepth) return Fail(nestingError(p, *p.node->Token));
      chain.Add();
      if (Error e = skipToken(p, {TokenDot})) return Fail(e);
      if (Error e = acceptChild(p, current, TokenIdentifier)) return Fail(e);
      current = current->Children.back().get();
    } else if (p.at(TokenLParen)) {
      if (Error e = skipToken(p, {TokenLParen})) return Fail(e);
      ASTNode* call = AddChild(*current, p.instance(TokenFuncCall));
      if (Error e = parseElements(p, call, TokenRParen)) return Fail(e);
    } else if (p.at(TokenLBrack) && p.node->Token->Lline == self->Token->Lline) {
      if (Error e = skipToken(p, {TokenLBrack})) return Fail(e);
      ASTNode* access = AddChild(*current, p.instance(TokenCompAccess));
      ParseResult r = p.run(0);
      if (r.error) return r;
      AddChild(*access, std::move(r.node));
      if (Error e = skipToken(p, {TokenRBrack})) return Fail(e);
    } else {
      return ParseResult{std::move(self), nullptr};
    }
  }
}

// condition := expression   (with "{" standing for the start of the block)
[[gnu::noinline]] ParseResult parseCondition(Parser& p) {
  bool previous = p.lbrace_is_block;
  p.lbrace_is_block = true;
  // The node after the keyword was made before the replacement took effect;
  // a "{" there means the condition is missing, and it must be read as the
  // block too.
  if (p.at(TokenLBrace)) p.node_proto = &kBlockBrace;
  ParseResult r = p.run(0);
  p.lbrace_is_block = previous;
  return r;
}

// guarded := condition block
Error parseGuardAndStatements(Parser& p, const std::shared_ptr<ASTNode>& self) {
  ParseResult cond = parseCondition(p);
  if (cond.error) return cond.error;
  auto guard = p.instance(TokenGuard);
  AddChild(*guard, std::move(cond.node));
  AddChild(*self, std::move(guard));
  return parseInnerStatements(p, self).error;
}

// if := "if" condition block { "elif" condition block } [ "else" block ]
ParseResult ndGuard(Parser& p, std::shared_ptr<ASTNode> self) {
  if (Error e = parseGuardAndStatements(p, self)) return Fail(e);
  while (p.at(TokenElif)) {
    if (Error e = skipToken(p, {TokenElif})) return Fail(e);
    if (Error e = parseGuardAndStatements(p, self)) return Fail(e);
  }
  if (p.at(TokenElse)) {
    if (Error e = skipToken(p, {TokenElse})) return Fail(e);
    auto guard = p.instance(TokenGuard);
    AddChild(*guard, p.instance(TokenTrue));
    AddChild(*self, std::move(guard));
    if (Error e = parseInnerStatements(p, self).error) return Fail(e);
  }
  return ParseResult{std::move(self), nullptr};
}

// loop := "for" condition block | "for" identifier "in" expression block
ParseResult ndLoop(Parser& p, std::shared_ptr<ASTNode> self) {
  ParseResult header = parseCondition(p);
  if (header.error) return header;
  if (header.node->Kind != NodeKind::kIn) {
    auto guard = p.instance(TokenGuard);
    AddChild(*guard, std::move(header.node));
    header.node = std::move(guard);
  }
  AddChild(*self, std::move(header.node));
  return parseInnerStatements(p, std::move(self));
}

// try := "try" block { "except" { string [","] } [ ["as"] identifier ] block }
//        [ "finally" block ]
ParseResult ndTry(Parser& p, std::shared_ptr<ASTNode> self) {
  Error err = parseInnerStatements(p, self).error;
  if (!err && !p.at(TokenFinally)) {
    while (!err && p.at(TokenExcept)) {
      std::shared_ptr<ASTNode> exc = p.node;
      if ((err = acceptChild(p, self.get(), TokenExcept))) break;
      while (!p.at(TokenAs) && !p.at(TokenIdentifier) && !p.at(TokenLBrace) && !p.at(TokenEOF)) {
        if ((err = acceptChild(p, exc.get(), TokenString))) break;
        if (p.at(TokenComma) && (err = skipToken(p, {TokenComma}))) break;
      }
      if (err) break;
      if (p.at(TokenAs)) {
        std::shared_ptr<ASTNode> as = p.node;
        if ((err = acceptChild(p, exc.get(), TokenAs))) break;
        if ((err = acceptChild(p, as.get(), TokenIdentifier))) break;
      } else if (p.at(TokenIdentifier)) {
        if ((err = acceptChild(p, exc.get(), TokenIdentifier))) break;
      }
      err = parseInnerStatements(p, exc).error;
    }
  }
  if (!err && p.at(TokenFinally)) {
    std::shared_ptr<ASTNode> fin = p.node;
    err = acceptChild(p, self.get(), TokenFinally);
    if (!err) err = parseInnerStatements(p, fin).error;
  }
  if (err) return Fail(err);
  return ParseResult{std::move(self), nullptr};
}

// The prototype table, built once. Kinds 0, 2, 3, 4, 15 and 40 have none.
constexpr PrototypeTable MakeAstNodeMap() {
  PrototypeTable t{};
  auto set = [&t](LexTokenID id, NodeKind kind, int binding, NullDenotation nd, LeftDenotation ld) {
    t[static_cast<size_t>(id)] = {true, kind, binding, nd, ld};
  };
  set(TokenEOF, NodeKind::kEOF, 0, ndTerm, nullptr);
  set(TokenString, NodeKind::kString, 0, ndTerm, nullptr);
  set(TokenNumber, NodeKind::kNumber, 0, ndTerm, nullptr);
  set(TokenIdentifier, NodeKind::kIdentifier, 0, ndIdentifier, nullptr);
  set(TokenStatements, NodeKind::kStatements, 0, nullptr, nullptr);
  set(TokenFuncCall, NodeKind::kFuncCall, 0, nullptr, nullptr);
  set(TokenCompAccess, NodeKind::kCompAccess, 0, nullptr, nullptr);
  set(TokenList, NodeKind::kList, 0, nullptr, nullptr);
  set(TokenMap, NodeKind::kMap, 0, nullptr, nullptr);
  set(TokenParams, NodeKind::kParams, 0, nullptr, nullptr);
  set(TokenGuard, NodeKind::kGuard, 0, nullptr, nullptr);
  set(TokenGEQ, NodeKind::kGEQ, 60, nullptr, ldInfix);
  set(TokenLEQ, NodeKind::kLEQ, 60, nullptr, ldInfix);
  set(TokenNEQ, NodeKind::kNEQ, 60, nullptr, ldInfix);
  set(TokenEQ, NodeKind::kEQ, 60, nullptr, ldInfix);
  set(TokenGT, NodeKind::kGT, 60, nullptr, ldInfix);
  set(TokenLT, NodeKind::kLT, 60, nullptr, ldInfix);
  set(TokenLParen, NodeKind::kPunctuation, 150, ndInner, nullptr);
  set(TokenLBrack, NodeKind::kPunctuation, 150, ndList, nullptr);
  set(TokenLBrace, NodeKind::kPunctuation, 150, ndMap, nullptr);
  for (LexTokenID id :
       {TokenRParen, TokenRBrack, TokenRBrace, TokenDot, TokenComma, TokenSemicolon}) {
    set(id, NodeKind::kPunctuation, 0, nullptr, nullptr);
  }
  set(TokenColon, NodeKind::kKVP, 60, nullptr, ldInfix);
  set(TokenEqual, NodeKind::kPreset, 60, nullptr, ldInfix);
  set(TokenPlus, NodeKind::kPlus, 110, ndPrefix, ldInfix);
  set(TokenMinus, NodeKind::kMinus, 110, ndPrefix, ldInfix);
  set(TokenTimes, NodeKind::kTimes, 120, nullptr, ldInfix);
  set(TokenDiv, NodeKind::kDiv, 120, nullptr, ldInfix);
  set(TokenDivInt, NodeKind::kDivInt, 120, nullptr, ldInfix);
  set(TokenModInt, NodeKind::kModInt, 120, nullptr, ldInfix);
  set(TokenAssign, NodeKind::kAssign, 10, nullptr, ldInfix);
  set(TokenImport, NodeKind::kImport, 0, ndImport, nullptr);
  set(TokenAs, NodeKind::kAs, 0, nullptr, nullptr);
  set(TokenSink, NodeKind::kSink, 0, ndSkink, nullptr);
  set(TokenKindMatch, NodeKind::kKindMatch, 150, ndPrefix, nullptr);
  set(TokenScopeMatch, NodeKind::kScopeMatch, 150, ndPrefix, nullptr);
  set(TokenStateMatch, NodeKind::kStateMatch, 150, ndPrefix, nullptr);
  set(TokenPriority, NodeKind::kPriority, 150, ndPrefix, nullptr);
  set(TokenSuppresses, NodeKind::kSuppresses, 150, ndPrefix, nullptr);
  set(TokenFunc, NodeKind::kFunc, 0, ndFunc, nullptr);
  set(TokenReturn, NodeKind::kReturn, 0, ndReturn, nullptr);
  set(TokenAnd, NodeKind::kAnd, 40, nullptr, ldInfix);
  set(TokenOr, NodeKind::kOr, 30, nullptr, ldInfix);
  set(TokenNot, NodeKind::kNot, 20, ndPrefix, nullptr);
  set(TokenLike, NodeKind::kLike, 60, nullptr, ldInfix);
  set(TokenIn, NodeKind::kIn, 60, nullptr, ldInfix);
  set(TokenHasPrefix, NodeKind::kHasPrefix, 60, nullptr, ldInfix);
  set(TokenHasSuffix, NodeKind::kHasSuffix, 60, nullptr, ldInfix);
  set(TokenNotIn, NodeKind::kNotIn, 60, nullptr, ldInfix);
  set(TokenFalse, NodeKind::kFalse, 0, ndTerm, nullptr);
  set(TokenTrue, NodeKind::kTrue, 0, ndTerm, nullptr);
  set(TokenNull, NodeKind::kNull, 0, ndTerm, nullptr);
  set(TokenIf, NodeKind::kIf, 0, ndGuard, nullptr);
  set(TokenElif, NodeKind::kPunctuation, 0, nullptr, nullptr);
  set(TokenElse, NodeKind::kPunctuation, 0, nullptr, nullptr);
  set(TokenFor, NodeKind::kLoop, 0, ndLoop, nullptr);
  set(TokenBreak, NodeKind::kBreak, 0, ndTerm, nullptr);
  set(TokenContinue, NodeKind::kContinue, 0, ndTerm, nullptr);
  set(TokenTry, NodeKind::kTry, 0, ndTry, nullptr);
  set(TokenExcept, NodeKind::kExcept, 0, nullptr, nullptr);
  set(TokenFinally, NodeKind::kFinally, 0, nullptr, nullptr);
  return t;
}

// Built at compile time: shared by every parse, never written.
constexpr PrototypeTable kAstNodeMap = MakeAstNodeMap();

const PrototypeTable& AstNodeMap() { return kAstNodeMap; }

}  // namespace

ParseResult Parser::next(ASTNode* current) {
  // Tokens are read and moved from in their look-ahead slot.
  LexToken* t = tokens.Front();
  if (t != nullptr && (t->ID == TokenPreComment || t->ID == TokenPostComment)) {
    return nextAfterComments(current);
  }
  return nodeFromFront(t);
}

ParseResult Parser::nextAfterComments(ASTNode* current) {
  LexToken* t = tokens.Front();
  std::vector<LexToken> pre;
  std::vector<LexToken> post;
  while (t != nullptr && t->ID == TokenPreComment) {
    pre.push_back(std::move(*t));
    tokens.Drop();
    t = tokens.Front();
  }
  while (t != nullptr && t->ID == TokenPostComment) {
    post.push_back(std::move(*t));
    tokens.Drop();
    t = tokens.Front();
  }
  ParseResult r = nodeFromFront(t);
  if (r.error) return r;
  for (LexToken& c : pre) r.node->Meta.push_back(std::make_shared<LexToken>(std::move(c)));
  if (!post.empty() && current != nullptr) {
    for (LexToken& c : post) current->Meta.push_back(std::make_shared<LexToken>(std::move(c)));
  }
  return r;
}

ParseResult Parser::nodeFromFront(LexToken* t) {
  if (t == nullptr) {
    LexToken end;
    end.ID = TokenEOF;
    return Fail(newParserError(ErrUnexpectedEnd, "", end));
  }
  if (t->ID == TokenError) return Fail(newParserError(ErrLexicalError, t->Val, *t));
  size_t id = static_cast<size_t>(t->ID);
  if (id >= AstNodeMap().size() || !AstNodeMap()[id].defined) {
    return Fail(newParserError(ErrUnknownToken,
                               Format("id:%v (%v)", static_cast<int>(t->ID), t->String()), *t));
  }
  const Prototype& proto =
      (t->ID == TokenLBrace && lbrace_is_block) ? kBlockBrace : AstNodeMap()[id];
  std::shared_ptr<ASTNode> n = instanceOf(proto, std::move(*t));
  next_proto = &proto;
  tokens.Drop();
  return ParseResult{std::move(n), nullptr};
}

// expression := prefix-term { infix-operator with a binding above the caller's }
ParseResult Parser::run(int right_binding) {
  if (depth >= kMaxNestingDepth) return Fail(nestingError(*this, *node->Token));
  NestingLevel level(this);

  std::shared_ptr<ASTNode> n = std::move(node);
  NullDenotation nd = node_proto->nd;
  if (Error e = advanceFrom(n.get())) return Fail(e);
  if (nd == nullptr) return Fail(tokenError(*this, ErrImpossibleNullDenotation, *n->Token));
  ParseResult left = nd(*this, std::move(n));
  if (left.error) return left;
  // The infix steps of a chain (1 + 2 + 3 ...) run in this loop, not by
  // recursion: a chain of any length costs the parser one level. The tree
  // it makes leans left and is as high as the chain is long; the walks over
  // trees check their stack (EvalNode, ValidateNode), so such a tree fails
  // cleanly where a thread's stack cannot hold it.
  while (true) {
    const ASTNode* t = node.get();
    if (right_binding >= node_proto->binding) return left;
    LeftDenotation ld = node_proto->ld;
    if (ld == nullptr) {
      if (left.node->Token && left.node->Token->Lline < t->Token->Lline) return left;
      return Fail(tokenError(*this, ErrImpossibleLeftDenotation, *t->Token));
    }
    std::shared_ptr<ASTNode> op = std::move(node);
    if (Error e = advanceFrom(op.get())) return Fail(e);
    left = ld(*this, std::move(op), std::move(left.node));
    if (left.error) return left;
  }
}

bool Parser::hasMoreStatements(const ASTNode* current_node) const {
  if (!node || !node->Token || node->Token->ID == TokenEOF) return false;
  if (node->Token->ID == TokenSemicolon) return true;
  return current_node != nullptr && current_node->Token &&
         current_node->Token->Lline < node->Token->Lline;
}

namespace {

// program := statement { [";"] statement }
ParseResult parseProgram(std::string_view name, std::string_view input, RuntimeProvider* rp,
                         SourceTextPtr source) {
  Lexer lexer(name, input);
  Parser p(name, &lexer, rp, std::move(source));
  if (Error e = p.advance()) return Fail(e);
  ParseResult res = p.run(0);
  if (!res.error && p.hasMoreStatements(res.node.get())) {
    auto stmts = p.instance(TokenStatements);
    const ASTNode* last = AddChild(*stmts, std::move(res.node));
    while (!res.error && p.hasMoreStatements(last)) {
      if (p.at(TokenSemicolon)) {
        if (Error e = skipToken(p, {TokenSemicolon})) return Fail(e);
      }
      res = p.run(0);
      last = res.node.get();
      if (res.node) AddChild(*stmts, std::move(res.node));
    }
    res.node = std::move(stmts);
  }
  if (res.error) return res;
  if (!p.at(TokenEOF)) {
    const LexToken& t = *p.node->Token;
    return Fail(p.newParserError(
        ErrUnexpectedEnd, Format("extra token id:%v (%v)", static_cast<int>(t.ID), t.String()), t));
  }
  return res;
}

}  // namespace

ParseResult ParseWithRuntime(std::string_view name, std::string_view input, RuntimeProvider* rp) {
  return parseProgram(name, input, rp, nullptr);
}

ParseResult ParseWithRuntime(std::string_view name, SourceTextPtr source, RuntimeProvider* rp) {
  std::string_view input = source->Text;
  return parseProgram(name, input, rp, std::move(source));
}

ParseResult Parse(std::string_view name, std::string_view input) {
  return ParseWithRuntime(name, input, nullptr);
}

}  // namespace ovra::parser
