// Package math: constants and the usual functions on the language's numbers.
//
// The functions follow binary64 arithmetic: sqrt(-1) is NaN and log(0) is
// -Inf rather than an error, so a computation can test its result with isNaN
// and isInf. Only arguments of the wrong kind are errors.
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "stdlib/lib_func.h"
#include "value/format.h"

namespace ovra::stdlib {
namespace {

// A function of one number.
template <double (*F)(double)>
Result Unary(const Call& c) {
  double x = 0;
  // Number also takes machine integers and widens them to double, so F sees one type.
  OVRA_RETURN_IF_ERROR(c.Number(0, &x));
  return Value::Number(F(x));
}

// F gets the arguments in the order written by the program, so atan2 receives y first. As a
// template parameter, F makes each instantiation a plain function that fits Impl without any
// captured state.
template <double (*F)(double, double)>
Result Binary(const Call& c) {
  double x = 0, y = 0;
  OVRA_RETURN_IF_ERROR(c.Number(0, &x));
  OVRA_RETURN_IF_ERROR(c.Number(1, &y));
  return Value::Number(F(x, y));
}

// The std functions are overloaded for several floating types; these wrappers give each a single
// double signature to name as a template argument.
double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Round(double x) { return std::round(x); }  // halves away from zero
// Drops the fraction toward zero: -2.7 becomes -2, where Floor gives -3.
double Trunc(double x) { return std::trunc(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Log2(double x) { return std::log2(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Atan2(double y, double x) { return std::atan2(y, x); }

// min and max take two or more numbers, or one list of numbers. A NaN
// anywhere makes the result NaN: it is no number to compare.
Result Extreme(const Call& c, bool wantMax) {
  std::vector<Value> items;
  // A single argument is always read as a list, so max(3) fails with "should be a list, not 3".
  bool fromList = c.size() == 1;
  if (fromList) {
    OVRA_RETURN_IF_ERROR(c.List(0, &items));
    if (items.empty()) return c.Fail("the list is empty");
  } else {
    // The parameter list "values..." requires nothing, so Run lets an empty call through and the
    // count has to be checked here.
    if (c.size() < 2) return c.Fail("needs two or more numbers or one list of numbers");
    items.assign(c.all().begin(), c.all().end());
  }
  double best = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].IsNumber()) {
      // List items are counted from 0 and arguments from 1: the text in max([1, "a"]) is item 1,
      // but in max(1, "a") it is argument 2.
      if (fromList) {
        return c.Fail(
            Format("item %v of the list should be a number, not %s", i, KindPhrase(items[i])));
      }
      return c.BadArgument(i, "a number");
    }
    double x = items[i].AsNumber();
    // Every ordered comparison with NaN is false, so without this return a later NaN would be
    // skipped. Returning at once also means that items after it are not checked for their kind.
    if (std::isnan(x)) return Value::Number(x);
    // The first item seeds best; otherwise the initial 0 would win max(-5, -2), which should give
    // -2.
    if (i == 0 || (wantMax ? x > best : x < best)) best = x;
  }
  return Value::Number(best);
}

std::mt19937_64& Engine() {
  // Drawing a number changes the engine's state, so each thread has its own, seeded on its first
  // use, and no lock is needed.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

Result Random(const Call&) {
  return Value::Number(std::uniform_real_distribution<double>(0.0, 1.0)(Engine()));
}

Result RandomInt(const Call& c) {
  int64_t n = 0;
  OVRA_RETURN_IF_ERROR(c.Whole(0, &n));
  // The distribution below requires its lower bound not to exceed its upper one; n = 0 would ask
  // for 0 to -1.
  if (n < 1) return c.BadArgument(0, "a whole number of at least 1");
  // Both bounds are inclusive, hence n - 1: n = 6 gives 0 to 5. For an ordinary number, Whole
  // limits n to 2^53, so the result converts to double exactly.
  return Value::Number(
      static_cast<double>(std::uniform_int_distribution<int64_t>(0, n - 1)(Engine())));
}

Result IsNaN(const Call& c) {
  double x = 0;
  OVRA_RETURN_IF_ERROR(c.Number(0, &x));
  return Value::Bool(std::isnan(x));
}

Result IsInf(const Call& c) {
  // True for both infinities and false for NaN; a value that is not a number is an error, not
  // false.
  double x = 0;
  OVRA_RETURN_IF_ERROR(c.Number(0, &x));
  return Value::Bool(std::isinf(x));
}

}  // namespace

// The parameter strings are live rules, not just documentation: "" makes Run reject any argument
// to random, and "x" demands exactly one. min and max share Extreme through lambdas, which must
// stay without captures to convert to Impl.
PackageSpec MathPackage() {
  return {
      "math",
      "Package math provides basic constants and mathematical functions.",
      {{"Pi", Value::Number(std::numbers::pi)},
       {"E", Value::Number(std::numbers::e)},
       {"Inf", Value::Number(std::numeric_limits<double>::infinity())}},
      {
          {"abs", "x", "Abs returns the absolute value of a number.", Unary<Abs>},
          {"floor", "x", "Floor returns the greatest whole number not above a number.",
           Unary<Floor>},
          {"ceil", "x", "Ceil returns the least whole number not below a number.", Unary<Ceil>},
          {"round", "x", "Round returns the nearest whole number, rounding halves away from zero.",
           Unary<Round>},
          {"trunc", "x", "Trunc returns a number without its fraction.", Unary<Trunc>},
          {"sqrt", "x", "Sqrt returns the square root of a number.", Unary<Sqrt>},
          {"pow", "x, y", "Pow returns x to the power of y.", Binary<Pow>},
          {"exp", "x", "Exp returns e to the power of a number.", Unary<Exp>},
          {"log", "x", "Log returns the natural logarithm of a number.", Unary<Log>},
          {"log10", "x", "Log10 returns the decimal logarithm of a number.", Unary<Log10>},
          {"log2", "x", "Log2 returns the binary logarithm of a number.", Unary<Log2>},
          {"sin", "x", "Sin returns the sine of an angle in radians.", Unary<Sin>},
          {"cos", "x", "Cos returns the cosine of an angle in radians.", Unary<Cos>},
          {"tan", "x", "Tan returns the tangent of an angle in radians.", Unary<Tan>},
          {"asin", "x", "Asin returns the arc sine of a number, in radians.", Unary<Asin>},
          {"acos", "x", "Acos returns the arc cosine of a number, in radians.", Unary<Acos>},
          {"atan", "x", "Atan returns the arc tangent of a number, in radians.", Unary<Atan>},
          {"atan2", "y, x", "Atan2 returns the angle of the point (x, y), in radians.",
           Binary<Atan2>},
          {"min", "values...",
           "Min returns the smallest of two or more numbers or of a list of numbers.",
           [](const Call& c) { return Extreme(c, false); }},
          {"max", "values...",
           "Max returns the largest of two or more numbers or of a list of numbers.",
           [](const Call& c) { return Extreme(c, true); }},
          {"isNaN", "x", "IsNaN tells whether a number is NaN.", IsNaN},
          {"isInf", "x", "IsInf tells whether a number is infinite.", IsInf},
          {"random", "", "Random returns a random number from 0 up to but not including 1.",
           Random},
          {"randomInt", "n", "RandomInt returns a random whole number from 0 up to n - 1.",
           RandomInt},
      },
  };
}

}  // namespace ovra::stdlib
