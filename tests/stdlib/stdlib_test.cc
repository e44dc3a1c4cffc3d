#include "stdlib/stdlib.h"

#include <gtest/gtest.h>

namespace ovra::stdlib {
namespace {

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
  for (const char* name : {"math.Pi.x", "math", "other.Pi", "math.", "math.pi"}) {
    EXPECT_FALSE(GetStdlibConst(name, &v)) << name;
  }
}

TEST(Stdlib, NoFunctionsAreBound) {
  EXPECT_EQ(GetStdlibFunc("math.sin"), nullptr);
  EXPECT_EQ(GetStdlibFunc("math.Pi"), nullptr);
  Value synopsis;
  ASSERT_TRUE(StdlibTable().Get(Value::Text("math-synopsis"), &synopsis));
  EXPECT_EQ(synopsis.String(), "Package math provides basic constants and mathematical functions.");
}

}  // namespace
}  // namespace ovra::stdlib
