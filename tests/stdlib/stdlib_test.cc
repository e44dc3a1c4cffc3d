/*
 * Checks the table of built-in packages and the helpers around it. Names like "math.Pi" are split
 * at a dot and looked up as constants or functions, and the raw table is read through keys like
 * "math-func" and "math-func-doc". Functions are run directly with prepared arguments to see how
 * their parameter lists are enforced. Besides known good names the tests use near misses, which
 * have to be refused and not resolved to something close.
 */
#include "stdlib/stdlib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "parser/runtime.h"
#include "scope/varsscope.h"
#include "stdlib/lib_func.h"

namespace ovra::stdlib {
namespace {

// The first dot is the divider, so later dots stay in the name; text without a dot is all module
// and leaves the name empty.
TEST(Stdlib, SplitModuleAndName) {
  auto [m, n] = splitModuleAndName("math.Pi.x");
  EXPECT_EQ(m, "math");
  EXPECT_EQ(n, "Pi.x");
  auto [m2, n2] = splitModuleAndName("math");
  EXPECT_EQ(m2, "math");
  EXPECT_EQ(n2, "");
}

TEST(Stdlib, Constants) {
  Value v;
  ASSERT_TRUE(GetStdlibConst("math.Pi", &v));
  EXPECT_EQ(v.AsNumber(), 3.141592653589793);
  // "math.Pi.x" fails because it is looked up as "Pi.x" in math, and "math.pi" because case
  // counts.
  for (const char* name : {"math.Pi.x", "math", "other.Pi", "math.", "math.pi"}) {
    EXPECT_FALSE(GetStdlibConst(name, &v)) << name;
  }
}

TEST(Stdlib, FunctionsAreBoundByFullName) {
  for (const char* name : {"math.sin", "str.split", "list.sort", "map.keys", "io.print", "os.env",
                           "time.now", "json.decode"}) {
    EXPECT_NE(GetStdlibFunc(name), nullptr) << name;
  }
  // "math.Pi" exists, but as a constant, so the function lookup has to give null for it.
  for (const char* name :
       {"math.nosuch", "math.Pi", "nosuch.sin", "math", "math.", "sin", "Math.sin", "math.sin.x"}) {
    EXPECT_EQ(GetStdlibFunc(name), nullptr) << name;
  }
  Value synopsis;
  ASSERT_TRUE(StdlibTable().Get(Value::Text("math-synopsis"), &synopsis));
  EXPECT_EQ(synopsis.String(), "Package math provides basic constants and mathematical functions.");
  EXPECT_EQ(PackageNames(),
            (std::vector<std::string>{"io", "json", "list", "map", "math", "os", "str", "time"}));
}

// Every function carries a one-line doc text that names it, in the style of
// the inbuilt ones ("Sqrt returns ..."), and the same text in the doc map.
TEST(Stdlib, EveryFunctionHasItsDocText) {
  for (const std::string& pkg : PackageNames()) {
    Value funcs, docs;
    ASSERT_TRUE(StdlibTable().Get(Value::Text(pkg + "-func"), &funcs));
    ASSERT_TRUE(StdlibTable().Get(Value::Text(pkg + "-func-doc"), &docs));
    // An empty map would let the loop below pass without checking anything.
    ASSERT_GT(funcs.AsMap()->Size(), 0u) << pkg;
    for (const auto& [name, fn] : funcs.AsMap()->Snapshot()) {
      const auto* f = fn.As<util::OVRAFunction>();
      ASSERT_NE(f, nullptr) << name.String();
      std::string doc = f->DocString().value.String();
      std::string title = name.AsText();
      // The inner cast matters because toupper is undefined for negative char values.
      title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
      // "sin" needs a text starting with "Sin "; the added space rejects a longer word that merely
      // begins the same way.
      EXPECT_TRUE(doc.starts_with(title + " ")) << pkg << "." << title << ": " << doc;
      EXPECT_TRUE(doc.ends_with(".")) << doc;
      EXPECT_EQ(doc.find('\n'), std::string::npos) << doc;
      Value mapped;
      ASSERT_TRUE(docs.AsMap()->Get(name, &mapped));
      EXPECT_EQ(mapped.String(), doc);
    }
  }
}

// A negative index counts from the end: -2 with size 5 becomes 3. Results are held within 0 to
// size, so -9 gives 0 and 99 gives 5. When the end falls before the start the range is empty at
// the start: for 3 and -3 with size 5 the end becomes 2, and the result is 3, 3.
TEST(Stdlib, ClampRange) {
  struct Case {
    int64_t start, end;
    size_t size;
    size_t wantFrom, wantTo;
  };
  const Case cases[] = {
      {0, 5, 5, 0, 5},  {1, 3, 5, 1, 3},   {-2, 5, 5, 3, 5},  {0, -1, 5, 0, 4},
      {-9, 2, 5, 0, 2}, {2, 99, 5, 2, 5},  {4, 2, 5, 4, 4},   {7, 9, 5, 5, 5},
      {0, 0, 0, 0, 0},  {-1, -1, 0, 0, 0}, {-5, -4, 5, 0, 1}, {3, -3, 5, 3, 3},
  };
  for (const Case& c : cases) {
    auto [from, to] = ClampRange(c.start, c.end, c.size);
    EXPECT_EQ(from, c.wantFrom) << c.start << " " << c.end << " " << c.size;
    EXPECT_EQ(to, c.wantTo) << c.start << " " << c.end << " " << c.size;
  }
}

// The parameter list decides the count check and the names in messages.
TEST(Stdlib, ArgumentCountFollowsTheParameterList) {
  // The cases keep raw pointers to these functions, so these three variables have to outlive the
  // loop.
  auto sub = GetStdlibFunc("str.sub");
  auto print = GetStdlibFunc("io.print");
  auto now = GetStdlibFunc("time.now");
  ASSERT_TRUE(sub && print && now);
  struct Case {
    const util::OVRAFunction* fn;
    std::vector<Value> args;
    std::string wantError;  // empty: no error
  };
  const Case cases[] = {
      {sub.get(), {Value::Text("abc")}, "str.sub: missing argument 2 (start)"},
      {sub.get(), {Value::Text("abc"), Value::Number(1)}, ""},
      {sub.get(), {Value::Text("abc"), Value::Number(1), Value::Number(2)}, ""},
      {sub.get(),
       {Value::Text("abc"), Value::Number(1), Value::Number(2), Value::Number(3)},
       "str.sub: takes at most 3 arguments, got 4"},
      {sub.get(),
       {Value::Number(1), Value::Number(1)},
       "str.sub: argument 1 (s) should be a text, not 1"},
      {sub.get(),
       {Value::Text("abc"), Value::Number(1.5)},
       "str.sub: argument 2 (start) should be a whole number, not 1.5"},
      {now.get(), {Value::Number(1)}, "time.now: takes no arguments, got 1"},
  };
  for (const Case& c : cases) {
    parser::InstanceState is;
    auto global = scope::NewScope("test");
    Result r = c.fn->Run("1", *global, is, c.args);
    if (c.wantError.empty()) {
      // The message is evaluated only on failure, so a null error is not dereferenced here.
      EXPECT_EQ(r.error, nullptr) << r.error->Text();
    } else {
      ASSERT_NE(r.error, nullptr) << c.wantError;
      EXPECT_EQ(r.error->Text(), c.wantError);
    }
  }
}

}  // namespace
}  // namespace ovra::stdlib
