/*
 * Checks how source text is cut into tokens, how single tokens print and compare, and how a
 * lookahead buffer hands them out. Most lexer tests pass text to LexAll and look at the whole
 * stream, including the end or error token that closes it. The table-driven ones reduce each token
 * to a short string holding ID, value, line and column, so an expected stream reads as a list of
 * strings. Token tests build LexToken values by hand, and the buffer tests put LABuffer on top of
 * a Lexer and drain it step by step.
 */
#include "parser/lexer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "parser/la_buffer.h"
#include "parser/lex_token.h"

namespace ovra::parser {
namespace {

// A token as "ID:value@line:column"; the value is left out when empty.
std::string Brief(const LexToken& t) {
  // The number is the plain enum value, so reordering the token IDs changes the expected strings
  // in the table below.
  std::string out = std::to_string(static_cast<int>(t.ID));
  if (!t.Val.empty()) out += ":" + t.Val;
  out += "@" + std::to_string(t.Lline) + ":" + std::to_string(t.Lpos);
  return out;
}

// Keeps the closing token too; as the end token has an empty value, it appears as "1@line:column".
std::vector<std::string> Lex(std::string_view input) {
  std::vector<std::string> out;
  for (const LexToken& t : LexAll("test", input)) out.push_back(Brief(t));
  return out;
}

// Repeats whole strings rather than single bytes, so it also works for characters of several
// bytes; a count of 0 or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Expected for "1.5.2": the message names only the part before the first dot, and the error is the
// sole token.
const std::string kIdentErr1 =
    "0:Cannot parse identifier '1'. Identifies may only contain [a-zA-Z] and [a-zA-Z0-9] from "
    "the second character@1:1";

// One row: the source text and the full stream it must give, with the closing token.
struct LexCase {
  const char* input;
  std::vector<std::string> tokens;
};

// Each row runs as a test of its own, so one failing row does not hide the others.
class LexTableTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexTableTest, Tokens) { EXPECT_EQ(Lex(GetParam().input), GetParam().tokens); }

// An exponent belongs to the number only with a plus sign: 10e+5 is one token, but 1e5 splits into
// 1 and e5. Keywords match in any case and keep their spelling as value. Comment tokens start
// behind their opening sign. Columns count bytes: in the last row a two-byte space puts x at 3,
// and a three-byte space then puts y at 7. The column -2 for two blanks, a line end and a blank is
// start offset 0 less the line end's offset 2.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexTableTest,
    ::testing::Values(
        LexCase{"", {"1@1:1"}},
        // The end token keeps the start of the last token with the final line
        // count, so its column can be 0 or below.
        LexCase{"  \n ", {"1@2:-2"}}, LexCase{"a\n", {"7:a@1:1", "1@2:-1"}},
        LexCase{"if IF If", {"62:if@1:1", "62:IF@1:4", "62:If@1:7", "1@1:7"}},
        LexCase{"10e+5", {"6:10e+5@1:1", "1@1:1"}},
        LexCase{"1e5", {"6:1@1:1", "7:e5@1:2", "1@1:2"}},
        LexCase{"1e-5", {"6:1@1:1", "7:e@1:2", "34:-@1:3", "6:5@1:4", "1@1:4"}},
        LexCase{"3.25 007", {"6:3.25@1:1", "6:007@1:6", "1@1:6"}}, LexCase{"1.5.2", {kIdentErr1}},
        LexCase{"1abc", {"6:1@1:1", "7:abc@1:2", "1@1:2"}},
        // A value longer than the one before it in the same token record.
        LexCase{"a abcdefghijklmnopqrst 'uvwxyzabcdefghijklm' b",
                {"7:a@1:1", "7:abcdefghijklmnopqrst@1:3", "5:uvwxyzabcdefghijklm@1:24", "7:b@1:46",
                 "1@1:46"}},
        LexCase{"a:=b", {"7:a@1:1", "39::=@1:2", "7:b@1:4", "1@1:4"}},
        LexCase{"x-1", {"7:x@1:1", "34:-@1:2", "6:1@1:3", "1@1:3"}},
        LexCase{"a!=b//c", {"7:a@1:1", "18:!=@1:2", "7:b@1:4", "37://@1:5", "7:c@1:7", "1@1:7"}},
        LexCase{"x # note", {"7:x@1:1", "4: note@1:4", "1@1:4"}},
        LexCase{"x # one\ny", {"7:x@1:1", "4: one\n@1:4", "7:y@2:1", "1@2:1"}},
        // A block comment may span lines and hold "*" and "/"; the token after
        // it carries its real line and column.
        LexCase{"/* a\n*b/ */ x", {"3: a\n*b/ @1:3", "7:x@2:8", "1@2:8"}},
        LexCase{"# a\n/* b */", {"4: a\n@1:2", "3: b @2:3", "1@2:3"}},
        // A raw string spanning lines reports the line of its opening quote.
        LexCase{"r'a\nb' c", {"5:a\nb@1:1", "7:c@2:4", "1@2:4"}},
        LexCase{"x := 'say \"hi\"'", {"7:x@1:1", "39::=@1:3", "5:say \"hi\"@1:6", "1@1:6"}},
        LexCase{"\"\\x41\\u00e9\\101\\t\\\\\\\"\"",
                {"5:A\xC3\xA9"
                 "A\t\\\"@1:1",
                 "1@1:1"}},
        LexCase{"\xC2\xA0x\xE2\x80\x83y", {"7:x@1:3", "7:y@1:7", "1@1:7"}}));

TEST(LexerTest, EveryKeyword) {
  // The order must match the token enum from TokenImport on, because the expected ID simply goes
  // up by one with each word.
  const char* words[] = {"import",     "as",        "sink",       "kindmatch", "scopematch",
                         "statematch", "priority",  "suppresses", "func",      "return",
                         "and",        "or",        "not",        "like",      "in",
                         "hasprefix",  "hassuffix", "notin",      "false",     "true",
                         "null",       "if",        "elif",       "else",      "for",
                         "break",      "continue",  "try",        "except",    "finally"};
  int id = TokenImport;
  for (const char* w : words) {
    std::vector<LexToken> toks = LexAll("test", w);
    ASSERT_EQ(toks.size(), 2u) << w;
    EXPECT_EQ(toks[0].ID, id) << w;
    // Keywords are made of letters like names, yet must not be flagged as identifiers.
    EXPECT_FALSE(toks[0].Identifier) << w;
    id++;
  }
  // Ending one past TokenFinally shows that the list covers the whole keyword range, so a keyword
  // added to the enum between the two ends makes the test fail.
  EXPECT_EQ(id, TokenFinally + 1);
}

TEST(LexerTest, EverySymbol) {
  std::vector<LexToken> toks =
      LexAll("test", ">= <= != == > < ( ) [ ] { } . , ; : = + - * / // % :=");
  // 24 symbols and the end token.
  ASSERT_EQ(toks.size(), 25u);
  // Relies on the symbols being listed in enum order from TokenGEQ: "!=" at index 2 has ID 18 and
  // ":=" at index 23 has ID 39, as in the table above.
  for (int i = 0; i < 24; i++) EXPECT_EQ(toks[static_cast<size_t>(i)].ID, TokenGEQ + i) << i;
  EXPECT_EQ(toks[24].ID, TokenEOF);
}

// Pos is a byte offset from 0 and marks where the token begins, quote or "r" prefix included: 'q'
// starts at 3 and r"w" at 7, although the values leave out quotes and prefix. Only the string
// without the prefix allows escapes.
TEST(LexerTest, TokenFields) {
  std::vector<LexToken> toks = LexAll("test", "ab 'q' r\"w\" 12");
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_TRUE(toks[0].Identifier);
  EXPECT_EQ(toks[0].Pos, 0);
  EXPECT_EQ(toks[1].ID, TokenString);
  EXPECT_TRUE(toks[1].AllowEscapes);
  EXPECT_FALSE(toks[1].Identifier);
  EXPECT_EQ(toks[1].Pos, 3);
  EXPECT_EQ(toks[2].Val, "w");
  EXPECT_FALSE(toks[2].AllowEscapes);
  EXPECT_EQ(toks[2].Pos, 7);
  EXPECT_EQ(toks[3].ID, TokenNumber);
  EXPECT_FALSE(toks[3].Identifier);
  EXPECT_EQ(toks[3].Pos, 12);
}

// Same source apart from the prefix: the raw value keeps backslash and n as two characters, the
// other one turns them into a line end.
TEST(LexerTest, RawStringKeepsEscapes) {
  std::vector<LexToken> raw = LexAll("test", "r\"a\\nb\"");
  std::vector<LexToken> cooked = LexAll("test", "\"a\\nb\"");
  EXPECT_EQ(raw[0].Val, "a\\nb");
  EXPECT_EQ(cooked[0].Val, "a\nb");
}

// The four error texts, each ending the token stream; an end token follows
// only when nothing but white space is left.
TEST(LexerTest, Errors) {
  const std::string ident =
      "Cannot parse identifier '%s'. Identifies may only contain [a-zA-Z] and [a-zA-Z0-9] from "
      "the second character";
  // Fills the shared message with the offending block. It works on a copy, so the template keeps
  // its placeholder for the next call.
  auto ident_err = [&](const std::string& block) {
    std::string s = ident;
    s.replace(s.find("%s"), 2, block);
    return s;
  };
  struct Case {
    const char* input;
    std::string message;
    int line;
    int col;
    // True when the error is followed by an end token, which shifts the error to the second last
    // place.
    bool end_follows;
  };
  const Case cases[] = {
      {"a_b", ident_err("a_b"), 1, 1, true},
      {"\xC3\xA4", ident_err("\xC3\xA4"), 1, 1, true},
      {"x \xC3\x84X", ident_err("\xC3\xA4x"), 1, 3, true},
      {"!x y", ident_err("!x"), 1, 1, false},
      {"1.5.2", ident_err("1"), 1, 1, false},
      {"1e+999", ident_err("1e"), 1, 1, false},
      {"\"abc", "Unexpected end while reading string value (unclosed quotes)", 1, 1, true},
      {"x\n  \"a\\\\\"", "Unexpected end while reading string value (unclosed quotes)", 2, 3, true},
      {"\"a\nb\"", "invalid syntax while parsing string", 1, 1, true},
      {"'a\\'b' c", "invalid syntax while parsing string", 1, 1, false},
      {"\"\\q\"", "invalid syntax while parsing string", 1, 1, true},
      {"\"\\400\"", "invalid syntax while parsing string", 1, 1, true},
      {"\"\\uD800\"", "invalid syntax while parsing string", 1, 1, true},
      {"/* abc", "Unexpected end while reading comment", 1, 3, true},
  };
  for (const Case& c : cases) {
    std::vector<LexToken> toks = LexAll("test", c.input);
    ASSERT_FALSE(toks.empty()) << c.input;
    // With an end token behind it the error is at size - 2, otherwise it is the last: "a_b" gives
    // two tokens and the error at index 0.
    size_t err = toks.size() - (c.end_follows ? 2 : 1);
    EXPECT_EQ(toks[err].ID, TokenError) << c.input;
    EXPECT_EQ(toks[err].Val, c.message) << c.input;
    EXPECT_EQ(toks[err].Lline, c.line) << c.input;
    EXPECT_EQ(toks[err].Lpos, c.col) << c.input;
    EXPECT_EQ(toks.back().ID, c.end_follows ? TokenEOF : TokenError) << c.input;
  }
}

TEST(LexerTest, MalformedInputNeverStalls) {
  // Invalid UTF-8, NUL bytes and stray quotes: the stream always ends.
  const std::string inputs[] = {std::string("a\xFF\xFE b\0", 6),
                                std::string("\0\0x", 3),
                                "\"\xC3",
                                "r'",
                                "'",
                                "\\",
                                "/*/",
                                "#"};
  // The two inputs holding NUL bytes are built with explicit lengths, 6 and 3, since a plain C
  // string would end at the first NUL. What the tokens contain is left open here; only a proper
  // last token is required.
  for (const std::string& in : inputs) {
    std::vector<LexToken> toks = LexAll("test", in);
    ASSERT_FALSE(toks.empty());
    EXPECT_TRUE(toks.back().ID == TokenEOF || toks.back().ID == TokenError);
  }
}

TEST(LexerTest, RefusesTextsTooLongForPositions) {
  // Reserved, never touched pages: the range is valid but costs no memory.
  const size_t size = static_cast<size_t>(kMaxInputBytes) + 1;
  // The size is one byte over the limit, the smallest input that has to be refused. The lexer must
  // decide by length alone, since reading the text would touch the pages.
  void* mem = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A failed mmap returns MAP_FAILED, not a null pointer.
  ASSERT_NE(mem, MAP_FAILED);
  std::vector<LexToken> toks = LexAll("test", std::string_view(static_cast<char*>(mem), size));
  // The tokens are examined after the pages are gone, so nothing in them may point into the input.
  munmap(mem, size);
  // The error stands alone, without an end token after it.
  ASSERT_EQ(toks.size(), 1u);
  EXPECT_EQ(Brief(toks[0]), "0:Input is too large (more than 2 GB)@1:1");
}

TEST(LexTokenTest, StringForms) {
  struct Case {
    LexToken token;
    std::string text;
  };
  // A value of 20 bytes prints in full and one of 21 is cut to its first 10 characters plus dots.
  // In the last row 11 two-byte letters make 22 bytes, so they are cut as well, and the cut falls
  // between characters, never inside one. Keywords print in upper case within angle brackets,
  // whatever their spelling in the source.
  const Case cases[] = {
      {LexToken(TokenError, 4, "bad", false, false, 2, 3), "Error: bad (Line 2, Pos 3)"},
      {LexToken(TokenEOF, 0, "", false, false, 1, 1), "EOF"},
      {LexToken(TokenPreComment, 0, " c ", false, false, 1, 1), "/*  c  */"},
      {LexToken(TokenPostComment, 0, " c", false, false, 1, 1), "#  c"},
      {LexToken(TokenAssign, 0, ":=", false, false, 1, 1), ":="},
      {LexToken(TokenIf, 0, "If", false, false, 1, 1), "<IF>"},
      {LexToken(TokenIdentifier, 0, "abc", true, false, 1, 1), "\"abc\""},
      {LexToken(TokenString, 0, "a\"b\n", false, true, 1, 1), "v:\"a\\\"b\\n\""},
      {LexToken(TokenNumber, 0, "1.5", false, false, 1, 1), "v:\"1.5\""},
      {LexToken(TokenString, 0, "abcdefghijklmnopqrst", false, true, 1, 1),
       "v:\"abcdefghijklmnopqrst\""},
      {LexToken(TokenString, 0, "abcdefghijklmnopqrstu", false, true, 1, 1), "v:\"abcdefghij\"..."},
      // Shortening counts characters, not bytes.
      {LexToken(TokenString, 0, Repeat("\xC3\xA4", 11), false, true, 1, 1),
       "v:\"" + Repeat("\xC3\xA4", 10) + "\"..."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.token.String(), c.text);
  EXPECT_EQ(LexToken(TokenNumber, 0, "1", false, false, 7, 9).PosString(), "Line 7, Pos 9");
}

// Type depends on the token ID: the two comment kinds have names of their own, and a string token
// gets the general one.
TEST(LexTokenTest, MetaDataForms) {
  EXPECT_EQ(LexToken(TokenPreComment, 0, "x", false, false, 1, 1).Type(), "MetaDataPreComment");
  EXPECT_EQ(LexToken(TokenPostComment, 0, "x", false, false, 1, 1).Type(), "MetaDataPostComment");
  EXPECT_EQ(LexToken(TokenString, 0, "x", false, false, 1, 1).Type(), "MetaDataGeneral");
  EXPECT_EQ(LexToken(TokenString, 0, "x", false, false, 1, 1).Value(), "x");
}

// The JSON form writes values HTML-safe, with the short escapes for
// backspace and form feed and invalid UTF-8 as U+FFFD.
TEST(LexTokenTest, JSONFormOfValues) {
  // The expected texts are raw literals and show the JSON exactly as written, outer quotes
  // included. The bytes e2 80 a8 are valid UTF-8 for U+2028, which is escaped too, while the lone
  // ff before them is replaced.
  struct Case {
    std::string val, want;
  } cases[] = {
      {"a<b>&", R"("a\u003cb\u003e\u0026")"},
      {"\b\f\n\t\x01", R"("\b\f\n\t\u0001")"},
      {"q\"\\", R"("q\"\\")"},
      {"\xff\xe2\x80\xa8", R"("\ufffd\u2028")"},
  };
  for (const auto& c : cases) {
    LexToken t(TokenString, 0, c.val, false, false, 1, 1);
    std::string json = t.JSONString();
    // Searching with the key in front and the comma and line end behind makes the whole value
    // count, not just a part of it.
    EXPECT_NE(json.find("\"Val\": " + c.want + ",\n"), std::string::npos) << json;
  }
}

TEST(LexTokenTest, Equals) {
  // The two differ in position and in AllowEscapes. They still compare equal once positions are
  // ignored, so AllowEscapes takes no part in the comparison.
  LexToken a(TokenIdentifier, 3, "a<b", true, false, 1, 4);
  LexToken b(TokenIdentifier, 9, "a<b", true, true, 2, 1);
  EXPECT_TRUE(a.Equals(b, true).first);
  EXPECT_EQ(a.Equals(b, true).second, "");

  auto [eq, msg] = a.Equals(b, false);
  EXPECT_FALSE(eq);
  // AllowEscapes differs in the two JSON dumps but has no difference line of its own.
  EXPECT_EQ(msg,
            "Pos is different 3 vs 9\n"
            "Lline is different 1 vs 2\n"
            "Lpos is different 4 vs 1\n"
            "{\n  \"ID\": 7,\n  \"Pos\": 3,\n  \"Val\": \"a\\u003cb\",\n  \"Identifier\": true,\n"
            "  \"AllowEscapes\": false,\n  \"Lline\": 1,\n  \"Lpos\": 4\n}"
            "\nvs\n"
            "{\n  \"ID\": 7,\n  \"Pos\": 9,\n  \"Val\": \"a\\u003cb\",\n  \"Identifier\": true,\n"
            "  \"AllowEscapes\": true,\n  \"Lline\": 2,\n  \"Lpos\": 1\n}");

  // Has the positions of a, so the differences found come from ID, value and identifier flag
  // alone.
  LexToken c(TokenString, 3, "x", false, false, 1, 4);
  auto [eq2, msg2] = a.Equals(c, true);
  EXPECT_FALSE(eq2);
  // Cuts the message at the first brace, which drops the JSON dumps and keeps the difference
  // lines.
  EXPECT_EQ(msg2.substr(0, msg2.find('{')),
            "ID is different 7 vs 5\nVal is different a<b vs x\n"
            "Identifier is different true vs false\n");
}

TEST(LABufferTest, NextAndPeek) {
  Lexer lexer("test", "a b c d");
  LABuffer buf(&lexer, 3);
  // Peek counts from the next unread token and takes nothing out, so the loop below still starts
  // at "a".
  EXPECT_EQ(buf.Peek(0).first.Val, "a");
  EXPECT_EQ(buf.Peek(2).first.Val, "c");
  // With a lookahead of 3 the valid indexes are 0 to 2; index 3 reports false and supplies an end
  // token as filler.
  auto [none, ok] = buf.Peek(3);
  EXPECT_FALSE(ok);
  EXPECT_EQ(none.ID, TokenEOF);

  std::vector<std::string> seen;
  while (true) {
    auto [t, more] = buf.Next();
    // The real end token is still delivered with true and ends up in seen. Only the call after it
    // returns false, with a blank end token whose line and offset are 0.
    if (!more) {
      EXPECT_EQ(t.ID, TokenEOF);
      EXPECT_EQ(t.Lline, 0);
      EXPECT_EQ(t.Pos, 0);
      break;
    }
    seen.push_back(Brief(t));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"7:a@1:1", "7:b@1:3", "7:c@1:5", "7:d@1:7", "1@1:7"}));
}

TEST(LABufferTest, FillStopsAtEndToken) {
  Lexer lexer("test", "x");
  LABuffer buf(&lexer, 0);  // counts as 1
  EXPECT_EQ(buf.Next().first.Val, "x");
  // The end token counts as a normal entry once; after it the buffer must report that nothing is
  // left instead of asking for more.
  EXPECT_EQ(buf.Next().first.ID, TokenEOF);
  EXPECT_FALSE(buf.Next().second);
}

}  // namespace
}  // namespace ovra::parser
