/*
 * Checks a process-wide store of settings whose integers are parsed from the text form of the
 * stored value. Tests write with Set and read with Int, which throws when the text does not parse.
 * As the store is shared, the fixture resets it after each test.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

#include "value/error.h"

namespace ovra::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { Reset(); }
};

// Turns the exception into a text to compare. A value that parses gives "no error", which matches
// none of the expected messages; other exception types pass through.
std::string IntError(std::string_view key) {
  try {
    Int(key);
  } catch (const InternalError& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(ConfigTest, WorkerCountDefaultsToOne) {
  EXPECT_EQ(Int("WorkerCount"), 1);
  EXPECT_EQ(DefaultConfig().size(), 1u);
}

TEST_F(ConfigTest, ReadsValuesThroughTheirTextForm) {
  // A number works as long as its text is a plain integer. The last case is the largest 64-bit
  // signed value.
  struct Case {
    Value value;
    int64_t want;
  } cases[] = {
      {Value::Text("8"), 8},
      {Value::Number(8), 8},
      {Value::Integer(-3), -3},
      {Value::Text("+12"), 12},
      {Value::Text("9223372036854775807"), 9223372036854775807},
  };
  for (const auto& c : cases) {
    Set(kWorkerCount, c.value);
    EXPECT_EQ(Int(kWorkerCount), c.want) << c.value.String();
  }
}

TEST_F(ConfigTest, UnparsableValuesAreInternalErrors) {
  // One sign and digits are all that is accepted, so even the whole number 1e6 fails because of
  // how it prints. The last value is one above the 64-bit maximum and gets the range message.
  struct Case {
    Value value;
    const char* want;
  } cases[] = {
      {Value::Text("eight"),
       "Could not parse config key WorkerCount: \"eight\" is not a whole decimal number"},
      {Value::Number(2.5),
       "Could not parse config key WorkerCount: \"2.5\" is not a whole decimal number"},
      {Value::Number(1e6),  // its text form is 1e+06
       "Could not parse config key WorkerCount: \"1e+06\" is not a whole decimal number"},
      {Value::Text(" 8"),
       "Could not parse config key WorkerCount: \" 8\" is not a whole decimal number"},
      {Value::Text("+-8"),
       "Could not parse config key WorkerCount: \"+-8\" is not a whole decimal number"},
      {Value::Text(""),
       "Could not parse config key WorkerCount: \"\" is not a whole decimal number"},
      {Value::Text("9223372036854775808"),
       "Could not parse config key WorkerCount: \"9223372036854775808\" is out of range"},
  };
  for (const auto& c : cases) {
    Set(kWorkerCount, c.value);
    EXPECT_EQ(IntError(kWorkerCount), c.want);
  }
}

TEST_F(ConfigTest, MissingKeyReadsAsNil) {
  // A missing key has no error of its own: it reads as nil, whose text then fails to parse.
  EXPECT_EQ(IntError("Missing"),
            "Could not parse config key Missing: \"<nil>\" is not a whole decimal number");
}

TEST_F(ConfigTest, ResetRestoresDefaults) {
  Set(kWorkerCount, Value::Text("4"));
  // This key has no default, so Reset must remove it and not just restore the worker count.
  Set("Other", Value::Text("x"));
  Reset();
  EXPECT_EQ(Int(kWorkerCount), 1);
  Value v;
  EXPECT_FALSE(Get("Other", &v));
}

}  // namespace
}  // namespace ovra::config
