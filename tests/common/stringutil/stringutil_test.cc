/*
 * Checks how values become text: strict JSON in compact and indented form, a lenient string form
 * that falls back to plain text where JSON is refused, and conversion between UTF-8 and code
 * points. The tests are mostly tables whose inputs come from the short builders below and pass
 * through one conversion. Strict conversion reports an error and leaves the output alone, while
 * the lenient one returns some text for each case here, even for values that contain themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "common/stringutil/convert.h"
#include "common/stringutil/json.h"
#include "common/stringutil/runes.h"

namespace ovra::common::stringutil {
namespace {

// An object whose text form is fixed and whose JSON form is given (or
// absent), standing in for functions and other objects.
class FakeObject final : public Object {
 public:
  FakeObject(std::string text, std::string json, bool has_json = true)
      : text_(std::move(text)), json_(std::move(json)), has_json_(has_json) {}
  std::string String() const override { return text_; }
  // Returning false tells the caller that the object has no JSON form, and out stays as it was.
  // The given text is appended unchecked, which lets the cases supply malformed JSON.
  bool JSON(std::string* out) const override {
    if (!has_json_) return false;
    out->append(json_);
    return true;
  }

 private:
  std::string text_, json_;
  bool has_json_;
};

Value Obj(std::string text, std::string json, bool has_json = true) {
  return Value::FromObject(std::make_shared<FakeObject>(text, json, has_json));
}

Value T(const char* s) { return Value::Text(s); }
Value N(double d) { return Value::Number(d); }
Value L(std::vector<Value> items) { return Value::NewList(std::move(items)); }
// Keys are Values rather than strings, so the cases can build maps with number, boolean or list
// keys, which strict JSON refuses and ConvertToString accepts.
Value M(std::vector<std::pair<Value, Value>> entries) {
  Value m = Value::NewMap();
  for (auto& [k, v] : entries) m.AsMap()->Set(k, v);
  return m;
}

// Returns the error text after "ERR:" on failure, so a failed conversion shows up as a readable
// mismatch in a table test. When err is given it receives the error, which is null on success.
std::string Compact(const Value& v, Error* err = nullptr) {
  std::string out;
  Error e = AppendJSON(v, &out);
  if (err) *err = e;
  return e ? "ERR:" + e->Text() : out;
}

std::string Indented(const Value& v) {
  std::string out;
  Error e = AppendIndentedJSON(v, &out);
  return e ? "ERR:" + e->Text() : out;
}

const double kInf = std::numeric_limits<double>::infinity();

TEST(JSON, CompactForms) {
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {Value(), "null"},
      {Value::Bool(true), "true"},
      {Value::Bool(false), "false"},
      {N(1), "1"},
      {N(0.5), "0.5"},
      {N(1e6), "1000000"},
      {N(1e21), "1e+21"},
      {N(1.5e-7), "1.5e-7"},
      {N(-0.0), "-0"},
      {Value::Integer(-42), "-42"},
      {T("a\"b\\c"), R"("a\"b\\c")"},
      {T("<a & b>"), R"("\u003ca \u0026 b\u003e")"},
      {T("l\nr\rt\t"), R"("l\nr\rt\t")"},
      {T("\x01\x1f\b\f"), R"("\u0001\u001f\u0008\u000c")"},
      {T("\x7f"), "\"\x7f\""},
      {T("\xe2\x80\xa8|\xe2\x80\xa9"), R"("\u2028|\u2029")"},
      {T("caf\xc3\xa9 \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {T("bad\xff\xc3("), R"("bad\ufffd\ufffd(")"},
      {T("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {L({}), "[]"},
      {L({N(1), T("a"), Value()}), R"([1,"a",null])"},
      {M({}), "{}"},
      {M({{T("b"), L({Value::Bool(true)})}, {T("a"), N(1)}}), R"({"a":1,"b":[true]})"},
      {M({{T("b"), N(1)}, {T("B"), N(2)}, {T("\xc3\xa9"), N(3)}, {T("ab"), N(4)}}),
       "{\"B\":2,\"ab\":4,\"b\":1,\"\xc3\xa9\":3}"},
      {Obj("f", R"j("func f()")j"), R"j("func f()")j"},
      {L({Obj("o", R"( { "k" : [ 1 , 2.5e3 ], "<" : "x\u0041\/" } )")}),
       R"([{"k":[1,2.5e3],"\u003c":"xA/"}])"},
      {Obj("o", R"("\ud83d\ude00 \ud800")"), "\"\xf0\x9f\x98\x80 \xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(c.in), c.want) << c.want;
}

TEST(JSON, StringEscapeForms) {
  struct Case {
    std::string in;
    JSONControlEscapes control;
    std::string want;
  } cases[] = {
      {"\b\f\x01", JSONControlEscapes::kHex, R"("\u0008\u000c\u0001")"},
      {"\b\f\x01", JSONControlEscapes::kShort, R"("\b\f\u0001")"},
      {"a\n<\xff", JSONControlEscapes::kShort, R"("a\n\u003c\ufffd")"},
  };
  for (const auto& c : cases) {
    // Starting with "x" shows that the function appends instead of replacing what is there.
    std::string out = "x";
    AppendJSONString(c.in, &out, c.control);
    EXPECT_EQ(out, "x" + c.want) << c.want;
  }
}

TEST(JSON, IndentedForms) {
  // Each level adds two spaces, and empty containers stay on one line at any depth shown. JSON
  // supplied by an object is indented again for the place it lands in and keeps its own key order,
  // here "k" before "e", unlike a map, whose keys are sorted.
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {Value(), "null"},
      {T("x"), R"("x")"},
      {L({}), "[]"},
      {M({}), "{}"},
      {M({{T("a"), N(1)}, {T("b"), L({Value::Bool(true)})}}),
       "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"},
      {L({L({}), M({}), N(2)}), "[\n  [],\n  {},\n  2\n]"},
      {L({Obj("o", R"({"k":[1,{}],"e":[]})")}),
       "[\n  {\n    \"k\": [\n      1,\n      {}\n    ],\n    \"e\": []\n  }\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Indented(c.in), c.want) << c.want;
}

TEST(JSON, Failures) {
  // This list contains itself, while deep below has no cycle but nests beyond kMaxJSONDepth. The
  // two must produce different errors.
  Value self = L({N(1)});
  self.AsList()->Append(self);
  Value deep = L({});
  for (int i = 0; i < kMaxJSONDepth + 5; i++) deep = L({deep});
  struct Case {
    Value in;
    // Object JSON is checked strictly: a missing value, text after the end as in "[1] 2", a
    // leading zero and a raw control character all fail. The depth limit covers this JSON too,
    // hence the 5000 brackets.
    const ErrorKind* want;
  } cases[] = {
      {N(NAN), &ErrJSONUnsupportedNumber},
      {L({N(1), N(kInf)}), &ErrJSONUnsupportedNumber},
      {M({{N(1), T("x")}}), &ErrJSONKeyNotText},
      {Obj("o", "", false), &ErrJSONNoForm},
      {Obj("o", "{\"a\":}"), &ErrJSONInvalidForm},
      {Obj("o", "[1] 2"), &ErrJSONInvalidForm},
      {Obj("o", "01"), &ErrJSONInvalidForm},
      {Obj("o", "\"a\x01\""), &ErrJSONInvalidForm},
      {self, &ErrJSONCycle},
      {deep, &ErrJSONTooDeep},
      {Obj("o", std::string(5000, '[') + std::string(5000, ']')), &ErrJSONTooDeep},
  };
  for (const auto& c : cases) {
    // A list such as [1, Inf] fails after its first item, so text produced up to then must not be
    // left behind either.
    std::string out = "keep";
    Error err = AppendJSON(c.in, &out);
    EXPECT_TRUE(IsKind(err, *c.want)) << c.want->text() << " got " << ErrorText(err);
    EXPECT_EQ(out, "keep");  // unchanged on failure
  }
  // A shared (not self-containing) item is fine.
  Value shared = L({N(1)});
  // Cycle detection has to look at the containers currently open, not at every one met before, or
  // the second use of the same list would be refused.
  EXPECT_EQ(Compact(L({shared, shared})), "[[1],[1]]");
  self.AsList()->Replace({});  // break the cycle so the test frees it
}

TEST(ConvertToString, Forms) {
  // A text on its own comes back raw, but inside a list it is quoted and escaped. Keys that are
  // not texts take their string form, so 1 becomes "1" and the list [1,2] becomes "[1,2]". If JSON
  // is impossible the whole value falls back to its plain form: [1, NaN] gives "[1 NaN]", without
  // a comma. An object alone shows its String() text, and inside a list its JSON if it has one.
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {Value(), "null"},
      {N(1), "1"},
      {N(0.5), "0.5"},
      {N(1e6), "1000000"},
      {T("a<b"), "a<b"},
      {T("a&\nb"), "a&\nb"},
      {L({T("a&\nb")}), R"(["a\u0026\nb"])"},
      {L({N(1), T("a")}), R"([1,"a"])"},
      {M({{N(1), T("x")}}), R"({"1":"x"})"},
      {M({{T("b"), N(2)}, {N(1), N(3)}}), R"({"1":3,"b":2})"},
      {M({{L({N(1), N(2)}), Value::Bool(true)}}), R"({"[1,2]":true})"},
      {L({M({{Value::Bool(false), Value()}})}), R"([{"false":null}])"},
      {L({N(1), N(NAN)}), "[1 NaN]"},
      {N(kInf), "+Inf"},
      {Obj("func f()", R"j("func f()")j"), "func f()"},
      {L({Obj("func f()", R"j("func f()")j")}), R"j(["func f()"])j"},
      {L({Obj("thing", "", false)}), "[thing]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertToString(c.in), c.want) << c.want;
}

TEST(ConvertToString, SelfContainingValuesTerminate) {
  Value list = L({N(1)});
  list.AsList()->Append(list);
  EXPECT_EQ(ConvertToString(list), "[1 [...]]");
  Value map = Value::NewMap();
  // With the map as its own key, turning keys into text meets the cycle as well, not just the walk
  // through the values.
  map.AsMap()->Set(map, N(1));  // a map as its own key
  map.AsMap()->Set(T("me"), map);
  std::string text = ConvertToString(map);
  EXPECT_EQ(text, map.String());
  EXPECT_EQ(ConvertToPrettyString(list), "[1 [...]]");
  // Break the cycles so the test frees them.
  list.AsList()->Replace({});
  map.AsMap()->Erase(map);
  map.AsMap()->Erase(T("me"));
}

TEST(ConvertToPrettyString, Forms) {
  // Unlike ConvertToString, this form quotes a text at the top level. A value without a JSON form
  // still falls back to plain text on one line, as [NaN] does.
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {Value(), "null"},
      {Value::Bool(true), "true"},
      {M({}), "{}"},
      {T("x"), R"("x")"},
      {M({{N(2), L({N(1)})}}), "{\n  \"2\": [\n    1\n  ]\n}"},
      {L({N(NAN)}), "[NaN]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertToPrettyString(c.in), c.want) << c.want;
}

TEST(ContainerStringConvert, KeysBecomeTextsAndInnerContainersAreNew) {
  // The map with the number key sits one level down, so the conversion has to reach nested
  // containers and rebuild them rather than change them in place.
  Value inner = M({{N(7), T("seven")}});
  Value outer = L({inner, N(1)});
  Value c = ContainerStringConvert(outer);
  ASSERT_TRUE(c.IsList());
  EXPECT_NE(c.AsList(), outer.AsList());
  Value first;
  ASSERT_TRUE(c.AsList()->Get(0, &first));
  ASSERT_TRUE(first.IsMap());
  Value v;
  EXPECT_TRUE(first.AsMap()->Get(T("7"), &v));
  EXPECT_EQ(v.String(), "seven");
  EXPECT_TRUE(inner.AsMap()->Contains(N(7)));  // the original is untouched
  // A value that is not a container comes back identical.
  EXPECT_TRUE(ContainerStringConvert(T("x")).Identical(T("x")));
}

TEST(Runes, RoundTripOfValidText) {
  // The texts cover sequences of one to four bytes. The last one holds U+FFFF and U+10FFFF, the
  // highest code points of three and four bytes.
  const char* texts[] = {"",
                         "abc",
                         "caf\xc3\xa9",
                         "\xe2\x82\xac 1",
                         "\xf0\x9f\x98\x80!",
                         "\xef\xbf\xbf\xf4\x8f\xbf\xbf"};
  for (const char* t : texts) EXPECT_EQ(RuneSliceToString(StringToRuneSlice(t)), t);
  EXPECT_EQ(StringToRuneSlice("a\xc3\xa9\xf0\x9f\x98\x80"), (RuneSlice{U'a', 0xE9, 0x1F600}));
}

TEST(Runes, InvalidInputBecomesReplacementChars) {
  // After a bad byte the decoder moves on by one byte, so the replacement count equals the number
  // of bad bytes: two for a cut-off "\xe2\x82", four for a sequence above the range. The literal
  // after \x80 is split because the "b" would otherwise be read as another hex digit.
  struct Case {
    std::string in;
    RuneSlice want;
  } cases[] = {
      {"\xff", {0xFFFD}},
      {"a\x80"
       "b",
       {U'a', 0xFFFD, U'b'}},
      {"\xe2\x82", {0xFFFD, 0xFFFD}},                          // truncated sequence: one per byte
      {"\xc0\xaf", {0xFFFD, 0xFFFD}},                          // overlong
      {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // surrogate
      {"\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(StringToRuneSlice(c.in), c.want);
  // In the other direction, a surrogate and a value above U+10FFFF each become the three bytes of
  // U+FFFD.
  EXPECT_EQ(RuneSliceToString(RuneSlice{U'a', 0xD800, 0x110000, U'b'}),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(Runes, GenerateRollingString) {
  // The size counts code points, not bytes: "\xc3\xa9x" rolled to 3 gives three characters in five
  // bytes. An empty sequence or a size of 0 or less gives empty text.
  struct Case {
    std::string seq;
    int64_t size;
    std::string want;
  } cases[] = {
      {"ab", 5, "ababa"}, {" ", 3, "   "}, {"", 4, ""},
      {"ab", 0, ""},      {"ab", -2, ""},  {"\xc3\xa9x", 3, "\xc3\xa9x\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenerateRollingString(c.seq, c.size), c.want);
}

}  // namespace
}  // namespace ovra::common::stringutil
