#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "value/format.h"
#include "value/text.h"

namespace ovra {
namespace {

TEST(NumberText, DefaultForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {5, "5"},
      {0.5, "0.5"},
      {123456, "123456"},
      {0.0001, "0.0001"},
      {-2.25, "-2.25"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e-5, "1e-05"},
      {1.5e300, "1.5e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {NAN, "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {999999, "999999"},
      {100000, "100000"},
      {1e21, "1e+21"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {-1e6, "-1e+06"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e100, "1e+100"},
      {-2.5e-7, "-2.5e-07"},
      {0.00012345, "0.00012345"},
      {123456.5, "123456.5"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.want;
}

// Integers below 10^6 in size are written as their decimal digits; from
// 10^6 on the exponent form takes over.
TEST(NumberText, IntegersAreTheirDigits) {
  for (int i = -999999; i <= 999999; ++i) {
    ASSERT_EQ(FormatNumber(i), std::to_string(i)) << i;
  }
  EXPECT_EQ(FormatNumber(-1e6), "-1e+06");
  EXPECT_EQ(FormatNumber(1e6 + 1), "1.000001e+06");
}

// Numbers appended to a text that already holds something land after it,
// whatever the length of what is there and of the digits.
TEST(NumberText, AppendKeepsWhatIsThere) {
  std::string out = "x";
  std::string want = "x";
  for (double d : {0.0, 7.0, -3.0, 10.0, 100.0, -100000.0, 999999.0, 2.5, 1e6, -0.0, 42.0}) {
    AppendNumber(d, &out);
    out.push_back(',');
    want += FormatNumber(d) + ",";
  }
  EXPECT_EQ(out, want);
  EXPECT_EQ(want, "x0,7,-3,10,100,-100000,999999,2.5,1e+06,-0,42,");
}

TEST(NumberText, JSONForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
      {1e-7, "1e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendJSONNumber(c.in, &out));
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  EXPECT_FALSE(AppendJSONNumber(NAN, &out));
  EXPECT_FALSE(AppendJSONNumber(std::numeric_limits<double>::infinity(), &out));
}

TEST(Quote, Escapes) {
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(Quote("\x01\xff"), "\"\\x01\\xff\"");
  EXPECT_EQ(Quote("h\xc3\xa9"), "\"h\xc3\xa9\"");
}

// Quote decodes with the shared decoder: every invalid byte, also inside a
// sequence, is written as \xNN; non-printing code points as \u or \U.
TEST(Quote, InvalidAndNonPrintingText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\xe2\x82", R"("\xe2\x82")"},          // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xe2\x80\xa8", R"("\u2028")"},       {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is kept
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Runes, DecodeGivesCodePointAndWidth) {
  struct Case {
    std::string in;
    char32_t want;
    size_t width;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xef\xbf\xbd", kReplacementChar, 3},
      {"\xff", kReplacementChar, 1},
      {"\x80", kReplacementChar, 1},              // continuation byte first
      {"\xc3", kReplacementChar, 1},              // truncated
      {"\xe2\x82", kReplacementChar, 1},          // truncated
      {"\xc0\xaf", kReplacementChar, 1},          // overlong
      {"\xe0\x9f\xbf", kReplacementChar, 1},      // overlong
      {"\xf0\x8f\xbf\xbf", kReplacementChar, 1},  // overlong
      {"\xed\xa0\x80", kReplacementChar, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xe2\x28\xa1", kReplacementChar, 1},      // bad second byte
  };
  for (const auto& c : cases) {
    char32_t r = 0;
    EXPECT_EQ(DecodeRune(c.in, 0, &r), c.width) << c.in;
    EXPECT_EQ(r, c.want) << c.in;
  }
  char32_t r = 0;
  EXPECT_EQ(DecodeRune("ab\xc3\xa9", 2, &r), 2u);  // decoding starts at pos
  EXPECT_EQ(r, 0xE9u);
}

TEST(Runes, AppendWritesUTF8) {
  struct Case {
    char32_t in;
    std::string want;
  } cases[] = {
      {U'a', "a"},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  // surrogate
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendRune(c.in, &out);
    EXPECT_EQ(out, "x" + c.want) << static_cast<uint32_t>(c.in);
  }
}

TEST(TextSteps, TrimSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\ta\n", "a"},
      {"\xc2\xa0"
       "a",
       "\xc2\xa0"
       "a"},  // only ASCII blanks
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TextSteps, SplitDots) {
  struct Case {
    std::string in;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b.c", {"a", "b", "c"}},
      {"a..b", {"a", "", "b"}},
      {".a.", {"", "a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDots(c.in), c.want) << c.in;
}

TEST(TextSteps, ForEachDotPartStopsWhenAsked) {
  std::vector<std::string_view> seen;
  ForEachDotPart("a.b.c.d", [&](std::string_view part) {
    seen.push_back(part);
    return part != "b";
  });
  EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "b"}));
}

TEST(Format, CharacterVerb) {
  struct Case {
    int64_t cp;
    std::string want;
  } cases[] = {
      {'A', "A"},           {0xE9, "\xc3\xa9"},       {0x1F600, "\xf0\x9f\x98\x80"},
      {-1, "\xef\xbf\xbd"}, {0xD800, "\xef\xbf\xbd"}, {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format("%c", c.cp), c.want) << c.cp;
}

TEST(ValueText, Containers) {
  Value list = Value::NewList({Value::Number(1), Value::Text("a"), Value()});
  EXPECT_EQ(list.String(), "[1 a <nil>]");
  Value m = Value::NewMap();
  m.AsMap()->Set(Value::Text("b"), Value::Number(2));
  m.AsMap()->Set(Value::Text("a"), Value::Number(1));
  m.AsMap()->Set(Value::Number(10), Value::Bool(true));
  m.AsMap()->Set(Value::Number(2), Value());
  m.AsMap()->Set(Value(), Value::Number(0));
  EXPECT_EQ(m.String(), "map[<nil>:0 2:<nil> 10:true a:1 b:2]");
  // A list that holds itself prints without end-less recursion.
  list.AsList()->Append(list);
  EXPECT_EQ(list.String(), "[1 a <nil> [...]]");
  list.AsList()->Erase(3);  // break the cycle so the list is freed
}

TEST(ValueEquality, Kinds) {
  EXPECT_TRUE(Value::Number(0).Equals(Value::Number(-0.0)));
  EXPECT_FALSE(Value::Number(NAN).Equals(Value::Number(NAN)));
  EXPECT_FALSE(Value::Number(1).Equals(Value::Text("1")));
  EXPECT_FALSE(Value::Number(5).Equals(Value::Integer(5)));
  EXPECT_TRUE(Value::Integer(5).Equals(Value::Integer(5)));
  EXPECT_TRUE(Value().Equals(Value()));
  Value a = Value::NewList({Value::Number(1), Value::NewList({Value::Text("x")})});
  Value b = Value::NewList({Value::Number(1), Value::NewList({Value::Text("x")})});
  EXPECT_TRUE(a.Equals(b));
  b.AsList()->Append(Value());
  EXPECT_FALSE(a.Equals(b));
  // Self-containing lists compare without looping.
  Value c = Value::NewList({});
  c.AsList()->Append(c);
  Value d = Value::NewList({});
  d.AsList()->Append(d);
  EXPECT_TRUE(c.Equals(d));
  c.AsList()->Erase(0);
  d.AsList()->Erase(0);
}

TEST(MapKeys, EqualityLookup) {
  Map m;
  m.Set(Value::Number(1), Value::Text("num"));
  m.Set(Value::Text("1"), Value::Text("text"));
  m.Set(Value::Number(1), Value::Text("num2"));
  EXPECT_EQ(m.Size(), 2u);
  Value out;
  ASSERT_TRUE(m.Get(Value::Number(1), &out));
  EXPECT_EQ(out.String(), "num2");
  ASSERT_TRUE(m.Get(Value::Number(-0.0 + 1), &out));
  m.Set(Value::Number(NAN), Value());
  m.Set(Value::Number(NAN), Value());
  EXPECT_EQ(m.Size(), 4u);
  EXPECT_FALSE(m.Contains(Value::Number(NAN)));
  EXPECT_TRUE(m.Erase(Value::Number(1)));
  EXPECT_FALSE(m.Erase(Value::Number(1)));
  ASSERT_TRUE(m.Get(Value::Text("1"), &out));
  EXPECT_EQ(out.String(), "text");
}

// A map filled in one step by Assign finds, replaces and erases its entries
// as one filled entry by entry does, below and above the size that gets an
// index, and keeps their order.
TEST(MapKeys, AssignedEntries) {
  for (int n : {0, 3, 8, 9, 40}) {
    std::vector<std::pair<Value, Value>> entries;
    for (int i = 0; i < n; ++i) {
      entries.emplace_back(Value::Text("k" + std::to_string(i)), Value::Integer(i));
    }
    if (n > 0) entries.emplace_back(Value::Number(1), Value::Text("num"));
    Map m;
    m.Set(Value::Text("old"), Value::Bool(true));
    m.Assign(entries);
    ASSERT_EQ(m.Size(), entries.size()) << n;
    EXPECT_FALSE(m.Contains(Value::Text("old"))) << n;
    EXPECT_TRUE(m.SameEntries(entries)) << n;
    for (const auto& [key, val] : entries) {
      Value out;
      ASSERT_TRUE(m.Get(key, &out)) << n << " " << key.String();
      EXPECT_TRUE(out.Equals(val)) << n << " " << key.String();
    }
    if (n == 0) continue;
    m.Set(Value::Text("k0"), Value::Text("new"));
    EXPECT_EQ(m.Size(), entries.size()) << n;
    ASSERT_TRUE(m.Erase(Value::Number(1))) << n;
    Value out;
    EXPECT_FALSE(m.Get(Value::Number(1), &out)) << n;
    ASSERT_TRUE(m.Get(Value::Text("k0"), &out)) << n;
    EXPECT_EQ(out.String(), "new") << n;
    ASSERT_TRUE(m.Get(Value::Text("k" + std::to_string(n - 1)), &out)) << n;
    EXPECT_EQ(out.String(), std::to_string(n - 1)) << n;
  }
}

// SameItems and SameEntries tell the very same values from equal ones: the
// same bits of a number, the same shared text or container.
TEST(SameValues, IdentityNotEquality) {
  const Value text = Value::Text("a");
  const Value list = Value::NewList({Value::Number(1)});
  const Value nan = Value::Number(NAN);
  struct Case {
    const char* what;
    std::vector<Value> held;
    std::vector<Value> asked;
    bool want;
  } cases[] = {
      {"all the same",
       {Value::Number(1), text, list, Value(), Value::Bool(true)},
       {Value::Number(1), text, list, Value(), Value::Bool(true)},
       true},
      {"nan with its own bits", {nan}, {nan}, true},
      {"one more", {text}, {text, text}, false},
      {"one less", {text, text}, {text}, false},
      {"order", {text, list}, {list, text}, false},
      {"equal text, other copy", {text}, {Value::Text("a")}, false},
      {"equal list, other list", {list}, {Value::NewList({Value::Number(1)})}, false},
      {"zero and minus zero", {Value::Number(0)}, {Value::Number(-0.0)}, false},
      {"number and integer", {Value::Number(1)}, {Value::Integer(1)}, false},
      {"false and null", {Value::Bool(false)}, {Value()}, false},
  };
  for (const Case& c : cases) {
    List l(c.held);
    EXPECT_EQ(l.SameItems(c.asked), c.want) << c.what;
    // The same values as keys and as values of a map's entries.
    Map m;
    std::vector<std::pair<Value, Value>> asked;
    for (size_t i = 0; i < c.held.size(); ++i) m.Set(Value::Integer(int64_t(i)), c.held[i]);
    for (size_t i = 0; i < c.asked.size(); ++i) {
      asked.emplace_back(Value::Integer(int64_t(i)), c.asked[i]);
    }
    EXPECT_EQ(m.SameEntries(asked), c.want) << c.what;
  }
  // Keys count as much as values.
  Map m;
  m.Set(text, list);
  const std::vector<std::pair<Value, Value>> same = {{text, list}};
  const std::vector<std::pair<Value, Value>> otherKey = {{Value::Text("a"), list}};
  EXPECT_TRUE(m.SameEntries(same));
  EXPECT_FALSE(m.SameEntries(otherKey));
}

// Every change of a list or a map moves its count of changes on, even one
// that stores the value already there; reads and failed changes leave it.
TEST(ChangeCounts, ChangesCountReadsDoNot) {
  const Value a = Value::Text("a");
  List l({Value::Number(1), Value::Number(2)});
  struct ListCase {
    const char* what;
    std::function<void()> step;
    bool changes;
  } listCases[] = {
      {"get",
       [&] {
         Value v;
         (void)l.Get(0, &v);
       },
       false},
      {"size and snapshot",
       [&] {
         (void)l.Size();
         (void)l.Snapshot();
       },
       false},
      {"set out of range", [&] { (void)l.Set(9, a); }, false},
      {"erase out of range", [&] { (void)l.Erase(9); }, false},
      {"insert out of range", [&] { (void)l.Insert(9, a); }, false},
      {"set", [&] { (void)l.Set(0, a); }, true},
      {"set the same value", [&] { (void)l.Set(0, a); }, true},
      {"append", [&] { l.Append(a); }, true},
      {"insert", [&] { (void)l.Insert(0, a); }, true},
      {"erase", [&] { (void)l.Erase(0); }, true},
      {"take items", [&] { (void)l.TakeItems(); }, true},
      {"replace", [&] { l.Replace({a}); }, true},
  };
  for (const ListCase& c : listCases) {
    const uint64_t before = l.Changes();
    c.step();
    EXPECT_EQ(l.Changes() != before, c.changes) << c.what;
  }
  Map m;
  struct MapCase {
    const char* what;
    std::function<void()> step;
    bool changes;
  } mapCases[] = {
      {"set", [&] { m.Set(a, Value::Number(1)); }, true},
      {"set the same value", [&] { m.Set(a, Value::Number(1)); }, true},
      {"set text", [&] { m.SetText("b", a); }, true},
      {"set nan", [&] { m.Set(Value::Number(NAN), a); }, true},
      {"reads",
       [&] {
         Value v;
         (void)m.Get(a, &v);
         (void)m.GetText("b", &v);
         (void)m.Contains(a);
         (void)m.Keys();
         (void)m.Snapshot();
       },
       false},
      {"reserve", [&] { m.Reserve(20); }, false},
      {"erase missing", [&] { (void)m.Erase(Value::Text("zz")); }, false},
      {"erase", [&] { (void)m.Erase(a); }, true},
      {"take entries", [&] { (void)m.TakeEntries(); }, true},
      {"assign",
       [&] {
         m.Assign({{a, a}});
       },
       true},
  };
  for (const MapCase& c : mapCases) {
    const uint64_t before = m.Changes();
    c.step();
    EXPECT_EQ(m.Changes() != before, c.changes) << c.what;
  }
  // A snapshot comes with the count it was taken at.
  uint64_t at = 0;
  EXPECT_EQ(m.Snapshot(&at).size(), 1u);
  EXPECT_EQ(at, m.Changes());
  EXPECT_EQ(l.Snapshot(&at).size(), 1u);
  EXPECT_EQ(at, l.Changes());
}

// Member names made by KeyText are one shared text each; other texts are
// made anew. Either way a map finds a key by content, whichever of the two
// stored it and whichever looks it up.
TEST(KeyTexts, SharedForNamesFoundByContent) {
  struct Case {
    std::string text;
    bool shared;
  } cases[] = {
      {"count", true},
      {"_x9", true},
      {"Init", true},
      {std::string(64, 'k'), true},
      {std::string(65, 'k'), false},
      {"", false},
      {"a.b", false},
      {"two words", false},
      {"x-y", false},
  };
  for (const Case& c : cases) {
    const Value a = Value::KeyText(c.text);
    const Value b = Value::KeyText(std::string(c.text));
    ASSERT_TRUE(a.IsText()) << c.text;
    EXPECT_EQ(a.AsText(), c.text);
    EXPECT_EQ(a.AsTextPtr() == b.AsTextPtr(), c.shared) << c.text;
    const Value plain = Value::Text(c.text);
    for (const bool keyFirst : {true, false}) {
      Map m;
      // Other keys around it, so that the search passes entries first.
      m.Set(Value::KeyText("before"), Value::Number(1));
      m.Set(keyFirst ? a : plain, Value::Number(2));
      m.Set(Value::Text("after"), Value::Number(3));
      Value out;
      ASSERT_TRUE(m.Get(keyFirst ? plain : a, &out)) << c.text << keyFirst;
      EXPECT_EQ(out.String(), "2") << c.text << keyFirst;
      m.Set(keyFirst ? plain : a, Value::Number(4));
      EXPECT_EQ(m.Size(), 3u) << c.text << keyFirst;
      EXPECT_FALSE(m.Get(Value::KeyText(c.text + "z"), &out)) << c.text << keyFirst;
    }
  }
}

// A small map of shared keys alone may answer a shared key's lookup by
// addresses; every way of storing or dropping a key that is not shared
// (Set, SetText, Assign, Erase) keeps such lookups finding it by content.
TEST(KeyTexts, SharedLookupsFindKeysStoredEveryWay) {
  auto shared = [](const char* t) { return Value::KeyText(t); };
  Map m;
  m.Set(shared("a1"), Value::Number(1));
  m.Set(shared("a2"), Value::Number(2));
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* key;  // looked up as a shared key and as another text
    bool found;
  } steps[] = {
      {"shared keys only, present", [] {}, "a2", true},
      {"shared keys only, missing", [] {}, "a3", false},
      {"a plain key", [&] { m.Set(Value::Text("p"), Value::Number(3)); }, "p", true},
      {"a plain key erased", [&] { ASSERT_TRUE(m.Erase(Value::Text("p"))); }, "p", false},
      {"a shared key erased", [&] { ASSERT_TRUE(m.Erase(shared("a1"))); }, "a1", false},
      {"a key by its bytes", [&] { m.SetText("q", Value::Number(4)); }, "q", true},
      {"assigned keys",
       [&] {
         m.Assign({{Value::Text("r"), Value::Number(5)}, {shared("s"), Value::Number(6)}});
       },
       "r", true},
      {"assigned shared key", [] {}, "s", true},
      {"gone with the assign", [] {}, "q", false},
  };
  for (const Step& st : steps) {
    st.change();
    Value out;
    EXPECT_EQ(m.Get(shared(st.key), &out), st.found) << st.what;
    EXPECT_EQ(m.Get(Value::Text(st.key), &out), st.found) << st.what;
    EXPECT_EQ(m.Contains(shared(st.key)), st.found) << st.what;
  }
}

// ContainsFlat finds what a search with Equals over a copy of the items
// finds, for every kind of value that is no container.
// TakeItems hands over what the list held, in order, and leaves it empty
// and usable: a value of the list still sees the same list afterwards.
TEST(ListTakeItems, HandsOverTheItemsAndEmptiesTheList) {
  Value list = Value::NewList({Value::Number(1), Value::Text("two"), Value::NewList()});
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a second holder
  const Value shared = list;
  std::vector<Value> items = list.AsList()->TakeItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].String(), "1");
  EXPECT_EQ(items[1].String(), "two");
  EXPECT_TRUE(items[2].IsList());
  EXPECT_EQ(shared.AsList()->Size(), 0u);
  EXPECT_EQ(shared.String(), "[]");
  list.AsList()->Append(Value::Number(3));
  EXPECT_EQ(shared.String(), "[3]");
  EXPECT_TRUE(list.AsList()->TakeItems().size() == 1 && list.AsList()->TakeItems().empty());
}

// TakeEntries hands over what the map held and leaves it empty and usable:
// no key is found any more, through the small search or the index, and
// new entries are found again.
TEST(MapTakeEntries, HandsOverTheEntriesAndEmptiesTheMap) {
  for (const size_t n : {size_t{3}, size_t{40}}) {
    Value map = Value::NewMap();
    for (size_t i = 0; i < n; ++i) map.AsMap()->Set(Value::Number(double(i)), Value::Text("v"));
    map.AsMap()->SetText("name", Value::Number(7));
    std::vector<std::pair<Value, Value>> entries = map.AsMap()->TakeEntries();
    ASSERT_EQ(entries.size(), n + 1) << n;
    EXPECT_EQ(map.AsMap()->Size(), 0u) << n;
    EXPECT_EQ(map.String(), "map[]") << n;
    Value v;
    EXPECT_FALSE(map.AsMap()->Get(Value::Number(1), &v)) << n;
    EXPECT_FALSE(map.AsMap()->GetText("name", &v)) << n;
    map.AsMap()->Set(Value::Number(1), Value::Text("again"));
    ASSERT_TRUE(map.AsMap()->Get(Value::Number(1), &v)) << n;
    EXPECT_EQ(v.String(), "again") << n;
    EXPECT_EQ(map.String(), "map[1:again]") << n;
  }
}

TEST(ListContainsFlat, AgreesWithEquals) {
  const Value nan = Value::Number(NAN);
  const std::vector<Value> items = {Value::Number(1),
                                    Value::Text("a"),
                                    Value::Bool(false),
                                    Value::Number(-0.0),
                                    nan,
                                    Value::NewList({Value::Number(2)}),
                                    Value::Integer(7)};
  const List l(items);
  struct Case {
    const char* what;
    Value v;
    bool want;
  } cases[] = {
      {"number", Value::Number(1), true},
      {"number not held", Value::Number(2), false},
      {"text, other copy", Value::Text("a"), true},
      {"text not held", Value::Text("1"), false},
      {"false", Value::Bool(false), true},
      {"true", Value::Bool(true), false},
      {"null", Value(), false},
      {"zero equals minus zero", Value::Number(0), true},
      {"nan equals nothing", nan, false},
      {"integer", Value::Integer(7), true},
      {"integer of a held number", Value::Integer(1), false},
      {"number of a held integer", Value::Number(7), false},
      {"item of a held list", Value::Number(2), false},
  };
  for (const Case& c : cases) {
    bool byEquals = false;
    for (const Value& item : items) byEquals = byEquals || item.Equals(c.v);
    EXPECT_EQ(byEquals, c.want) << c.what;
    EXPECT_EQ(l.ContainsFlat(c.v), c.want) << c.what;
  }
  EXPECT_FALSE(List().ContainsFlat(Value()));
}

// Small maps are searched linearly and larger ones through an index that
// erasing rearranges: a long run of mixed operations, checked against a
// plain model after every step, crosses that boundary both ways.
TEST(MapKeys, AgreeWithAModelThroughGrowthAndErasure) {
  struct Case {
    const char* name;
    int keySpace;  // keys are drawn from [0, keySpace)
    int steps;
  } cases[] = {{"stays small", 6, 400}, {"around the boundary", 12, 2000}, {"large", 300, 6000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map m;
    std::map<int, int> model;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    // Even keys are numbers, odd keys texts, so both hash paths take part.
    auto key = [](int k) { return k % 2 == 0 ? Value::Number(k) : Value::Text(std::to_string(k)); };
    for (int step = 0; step < c.steps; ++step) {
      const int k = static_cast<int>(next() % c.keySpace);
      const uint32_t op = next() % 3;
      if (op < 2) {
        // Text keys are stored both as values and by their bytes alone.
        if (k % 2 == 1 && step % 2 == 1) {
          m.SetText(std::to_string(k), Value::Number(step));
        } else {
          m.Set(key(k), Value::Number(step));
        }
        model[k] = step;
      } else {
        EXPECT_EQ(m.Erase(key(k)), model.erase(k) == 1) << "step " << step;
      }
      ASSERT_EQ(m.Size(), model.size()) << "step " << step;
      for (int probe = 0; probe < c.keySpace; ++probe) {
        Value out;
        auto it = model.find(probe);
        ASSERT_EQ(m.Get(key(probe), &out), it != model.end())
            << "step " << step << " key " << probe;
        if (it != model.end()) {
          ASSERT_TRUE(out.IsNumber());
          ASSERT_EQ(out.AsNumber(), it->second) << "step " << step << " key " << probe;
        }
        // Looking up the digits as text finds only text keys.
        Value byText;
        const bool textKey = probe % 2 == 1 && it != model.end();
        ASSERT_EQ(m.GetText(std::to_string(probe), &byText), textKey)
            << "step " << step << " key " << probe;
        if (textKey) {
          ASSERT_TRUE(byText.Identical(out)) << "step " << step << " key " << probe;
        }
      }
    }
    // A number and the text of the same digits stay two keys.
    m.Set(Value::Text("2"), Value::Text("text two"));
    Value out;
    ASSERT_TRUE(m.Get(Value::Text("2"), &out));
    EXPECT_EQ(out.String(), "text two");
    EXPECT_EQ(m.Get(Value::Number(2), &out), model.count(2) == 1);
    m.SetText("2", Value::Text("text two again"));
    ASSERT_TRUE(m.Get(Value::Text("2"), &out));
    EXPECT_EQ(out.String(), "text two again");
  }
}

// Small maps find member names by address, with a plain text of the same
// bytes as a second way to name the same key: many names (so that some of
// them look alike to the search's quick filter), each map kept to a few
// entries by erasing, checked against a plain model after every step.
TEST(MapKeys, SharedKeysAgreeWithAModel) {
  std::vector<Value> names;
  for (int i = 0; i < 600; ++i) names.push_back(Value::KeyText("member" + std::to_string(i)));
  struct Case {
    const char* name;
    size_t most;     // entries kept at most (erased down to it)
    int plainEvery;  // every so many stores go by a plain text or by bytes
  } cases[] = {{"shared only", 8, 0}, {"mixed", 8, 3}, {"growing past small", 14, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Map m;
    std::map<int, int> model;
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    for (int step = 0; step < 3000; ++step) {
      const int k = static_cast<int>(next() % names.size());
      const bool plain = c.plainEvery > 0 && step % c.plainEvery == 0;
      if (model.size() >= c.most) {
        // Erase the first key of the model, by the other way now and then.
        const int gone = model.begin()->first;
        const Value key = plain ? Value::Text(names[gone].AsText()) : names[gone];
        ASSERT_TRUE(m.Erase(key)) << "step " << step;
        model.erase(gone);
      }
      if (!plain) {
        m.Set(names[k], Value::Number(step));
      } else if (step % 2 == 0) {
        m.Set(Value::Text(names[k].AsText()), Value::Number(step));
      } else {
        m.SetText(names[k].AsText(), Value::Number(step));
      }
      model[k] = step;
      ASSERT_EQ(m.Size(), model.size()) << "step " << step;
      // Every present key and a few absent ones, by both ways.
      for (const auto& [present, want] : model) {
        Value out;
        ASSERT_TRUE(m.Get(names[present], &out)) << "step " << step << " key " << present;
        ASSERT_EQ(out.AsNumber(), want);
        ASSERT_TRUE(m.Get(Value::Text(names[present].AsText()), &out));
        ASSERT_EQ(out.AsNumber(), want);
      }
      for (int probe = 0; probe < 20; ++probe) {
        const int absent = static_cast<int>(next() % names.size());
        if (model.count(absent) != 0) continue;
        Value out;
        ASSERT_FALSE(m.Get(names[absent], &out)) << "step " << step << " key " << absent;
        ASSERT_FALSE(m.Contains(Value::Text(names[absent].AsText())));
      }
    }
  }
}

// Text keys of every length up to past the longest compared in place are
// found by an equal text held elsewhere, and never by a text that differs in
// a single byte at any position, in small maps and indexed ones alike.
TEST(MapKeys, TextKeysOfEveryLengthMatchEveryByte) {
  struct Case {
    const char* name;
    int fillers;  // other keys stored first
  } cases[] = {{"searched linearly", 2}, {"indexed", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t len = 0; len <= 24; ++len) {
      SCOPED_TRACE("length " + std::to_string(len));
      Map m;
      for (int f = 0; f < c.fillers; ++f) m.SetText("filler" + std::to_string(f), Value::Number(f));
      std::string key;
      for (size_t i = 0; i < len; ++i) key.push_back(static_cast<char>('a' + i));
      m.Set(Value::Text(key), Value::Number(-1));
      Value out;
      ASSERT_TRUE(m.GetText(std::string(key), &out));
      EXPECT_EQ(out.AsNumber(), -1);
      ASSERT_TRUE(m.Get(Value::Text(std::string(key)), &out));
      EXPECT_EQ(out.AsNumber(), -1);
      for (size_t pos = 0; pos < len; ++pos) {
        std::string other = key;
        other[pos] = 'Z';
        EXPECT_FALSE(m.GetText(other, &out)) << "byte " << pos;
        EXPECT_FALSE(m.Contains(Value::Text(other))) << "byte " << pos;
      }
      EXPECT_FALSE(m.GetText(key + "a", &out));
      if (len > 0) {
        EXPECT_FALSE(m.GetText(key.substr(0, len - 1), &out));
      }
    }
  }
}

class NamedObject final : public Object {
 public:
  std::string String() const override { return "named"; }
};

// Copies and moves between every pair of kinds (plain kinds and shared
// references mixed both ways) keep the assigned value and leave the source
// of a copy unchanged.
TEST(ValueCopies, AllKindPairs) {
  auto samples = [] {
    return std::vector<Value>{Value(),
                              Value::Bool(true),
                              Value::Number(2.5),
                              Value::Integer(-7),
                              Value::Text("some text long enough to live on the heap"),
                              Value::NewList({Value::Number(1), Value::Text("x")}),
                              [] {
                                Value m = Value::NewMap();
                                m.AsMap()->Set(Value::Text("k"), Value::Number(3));
                                return m;
                              }(),
                              Value::FromObject(std::make_shared<NamedObject>())};
  };
  const std::vector<Value> originals = samples();
  for (size_t i = 0; i < originals.size(); ++i) {
    for (size_t j = 0; j < originals.size(); ++j) {
      SCOPED_TRACE(testing::Message()
                   << "from " << originals[i].String() << " to " << originals[j].String());
      std::vector<Value> a = samples();
      Value target = a[j];
      Value source = originals[i];
      target = source;
      EXPECT_TRUE(target.Identical(originals[i]));
      EXPECT_TRUE(source.Identical(originals[i]));
      Value moved_into = a[j];
      moved_into = std::move(source);
      EXPECT_TRUE(moved_into.Identical(originals[i]));
      Value constructed(std::move(moved_into));
      EXPECT_TRUE(constructed.Identical(originals[i]));
      Value copy(constructed);
      EXPECT_TRUE(copy.Identical(constructed));
      copy = copy;
      EXPECT_TRUE(copy.Identical(originals[i]));
    }
  }
}

TEST(Format, Placeholders) {
  Value words = Value::NewList({Value::Text("a"), Value::Text("b")});
  EXPECT_EQ(Format("x %v y %s %d %q", words, "t", 42, "q\""), "x [a b] y t 42 \"q\\\"\"");
  EXPECT_EQ(Format("%08X", 255u), "000000FF");
  EXPECT_EQ(Format("%v %v", Value::Bool(true), Value()), "true <nil>");
  EXPECT_EQ(Format("100%% %v"), "100% %!v(MISSING)");
  EXPECT_EQ(Format("%T %T", Value::Number(1), Value::Text("")), "number string");
}

}  // namespace
}  // namespace ovra

namespace ovra {
namespace {

// A program can nest lists a million levels deep in a loop; comparing,
// printing and dropping such values must not exhaust the stack.
TEST(DeepValues, CompareTextAndReleaseWithoutRecursion) {
  constexpr int kDepth = 1000000;
  Value a = Value::NewList({Value::Number(1)});
  Value b = Value::NewList({Value::Number(1)});
  for (int i = 0; i < kDepth; i++) {
    a = Value::NewList({a});
    b = Value::NewList({b});
  }
  EXPECT_TRUE(a.Equals(b));
  std::string text = a.String();
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("[...]"), std::string::npos);
  Value m = Value::NewMap();
  m.AsMap()->Set(Value::Text("k"), a);
  a = Value();
  b = Value();
  m = Value();  // the whole chain is released here
}

// Chains of every nesting shape are dropped in a loop, however deep.
TEST(DeepValues, ReleaseChainsOfEveryShapeWithoutRecursion) {
  constexpr int kDepth = 1000000;
  struct Case {
    const char* name;
    Value (*wrap)(Value inner, int level);
  };
  const Case cases[] = {
      {"map value",
       [](Value inner, int) {
         Value m = Value::NewMap();
         m.AsMap()->Set(Value::Text("k"), std::move(inner));
         return m;
       }},
      {"map key",
       [](Value inner, int) {
         Value m = Value::NewMap();
         m.AsMap()->Set(inner, Value::Number(1));
         return m;
       }},
      {"list and map in turn",
       [](Value inner, int level) {
         if (level % 2 == 0)
           return Value::NewList({Value::Text("t"), std::move(inner), Value::Number(2)});
         Value m = Value::NewMap();
         m.AsMap()->Set(Value::Integer(level), std::move(inner));
         m.AsMap()->Set(Value::Text("x"), Value::Text("y"));
         return m;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value leaf = Value::NewList({Value::Number(1)});
    Value v = leaf;
    for (int i = 0; i < kDepth; i++) v = c.wrap(std::move(v), i);
    EXPECT_EQ(leaf.AsList().use_count(), 2);
    v = Value();  // the whole chain is released here, down to the leaf
    EXPECT_EQ(leaf.AsList().use_count(), 1);
  }
}

// A nested container that is still referenced elsewhere survives its
// holder's release with its contents intact, at any depth.
TEST(DeepValues, ReleaseKeepsContainersSharedElsewhere) {
  Value sharedList = Value::NewList({Value::Number(7), Value::NewList({Value::Text("in")})});
  Value sharedMap = Value::NewMap();
  sharedMap.AsMap()->Set(Value::Text("k"), Value::NewList({Value::Number(8)}));
  {
    Value outer = Value::NewMap();
    Value inner = Value::NewList({sharedList, Value::Text("plain")});
    Value deeper = Value::NewMap();
    deeper.AsMap()->Set(sharedMap, sharedList);
    inner.AsList()->Append(std::move(deeper));
    outer.AsMap()->Set(Value::Text("a"), std::move(inner));
    outer.AsMap()->Set(Value::Text("b"), sharedMap);
  }
  EXPECT_EQ(sharedList.String(), "[7 [in]]");
  EXPECT_EQ(sharedMap.String(), "map[k:[8]]");
  EXPECT_EQ(sharedList.AsList().use_count(), 1);
  EXPECT_EQ(sharedMap.AsMap().use_count(), 1);
}

}  // namespace
}  // namespace ovra
