// The inbuilt functions range, new, len, del, add, concat, dumpenv and doc.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/func_provider.h"
#include "program_fixture.h"
#include "scope/varsscope.h"

namespace ovra::interpreter {
namespace {

using testing::Program;
using testing::RunEachCase;
using testing::TextCase;

// The wrapped form of an inbuilt function's plain error at a call in column
// `pos` of line `line`.
std::string Wrapped(const std::string& detail, int line, int pos) {
  return "OVRA error in OVRA console: Runtime error (" + detail +
         ") (Line:" + std::to_string(line) + " Pos:" + std::to_string(pos) + ")";
}

TEST(RangeTest, ValuesSeenByALoop) {
  RunEachCase({
      {"r := []\nfor i in range(3) { add(r, i) }\nr", "[0 1 2 3]"},
      {"r := []\nfor i in range(2, 5) { add(r, i) }\nr", "[2 3 4 5]"},
      {"r := []\nfor i in range(5, 1, -2) { add(r, i) }\nr", "[5 3 1]"},
      {"r := []\nfor i in range(2, 2) { add(r, i) }\nr", "[]"},
      {"r := []\nfor i in range(0, 1, 0.25) { add(r, i) }\nr", "[0 0.25 0.5 0.75 1]"},
      // A text holding a number is read as that number.
      {"r := []\nfor i in range('3') { add(r, i) }\nr", "[0 1 2 3]"},
      // A nested loop starts its range again on every pass of the outer one.
      {"n := 0\nfor a in range(1) { for b in range(2) { n := n + 1 } }\nn", "6"},
      // More nested call sites than range keeps prepared keys for.
      {"n := 0\nfor a in range(1) { for b in range(1) { for c in range(1) { "
       "for d in range(1) { for e in range(1) { for f in range(1) { for g in range(1) { "
       "for h in range(1) { for i in range(1) { n := n + 1 } } } } } } } } }\nn",
       "512"},
      // A step of 0 never exhausts the range; the loop is left by break.
      {"n := 0\nfor i in range(1, 5, 0) { n := n + 1\n if n == 4 { break } }\nn", "4"},
  });
}

TEST(RangeTest, Errors) {
  RunEachCase({
      {"for i in range() { }", Wrapped("Need at least an end range as first parameter", 1, 10)},
      {"for i in range(true) { }", Wrapped("Parameter 1 should be a number", 1, 10)},
      {"for i in range(1, 'x') { }", Wrapped("Parameter 2 should be a number", 1, 10)},
      {"for i in range(1, 2, [1]) { }", Wrapped("Parameter 3 should be a number", 1, 10)},
      // Outside a loop header the iterator signal is an error.
      {"x := range(3)",
       "OVRA error in OVRA console: Function is an iterator (Function is an iterator) (Line:1 "
       "Pos:6)"},
  });
}

TEST(ListFuncTest, LenDelAddConcat) {
  RunEachCase({
      {"len([1, 2])", "2"},
      {"len({'a': 1, 'b': 2, 3: 4})", "3"},
      {"len('abc')", Wrapped("Need a list or a map as first parameter", 1, 1)},
      {"len()", Wrapped("Need a list or a map as first parameter", 1, 1)},

      {"del([1, 2, 3], 1)", "[1 3]"},
      {"del([1, 2, 3], '2.7')", "[1 2]"},
      {"m := {'a': 1, 'b': 2}\ndel(m, 'a')\nm", "map[b:2]"},
      // Map keys are removed by their text: a number key 1 stays.
      {"m := {1: 'x'}\ndel(m, 1)\nlen(m)", "1"},
      {"del([1, 2], 2)", Wrapped("Index 2 is out of range for a list of 2 elements", 1, 1)},
      {"del([1, 2], -1)", Wrapped("Index -1 is out of range for a list of 2 elements", 1, 1)},
      {"del([1, 2], 'NaN')", Wrapped("Index NaN is out of range for a list of 2 elements", 1, 1)},
      {"del([1, 2], 'x')", Wrapped("Parameter 2 should be a number", 1, 1)},
      {"del([1, 2])",
       Wrapped("Need a list or a map as first parameter and an index or key as second parameter", 1,
               1)},
      {"del(5, 1)",
       Wrapped("Need a list or a map as first parameter and an index or key as second parameter", 1,
               1)},

      {"add([1, 2], 9)", "[1 2 9]"},
      {"add([1, 2], 9, 0)", "[9 1 2]"},
      {"add([1, 2], 9, 2)", "[1 2 9]"},
      // More than three arguments append, like two.
      {"add([1, 2], 9, 0, 0)", "[1 2 9]"},
      {"add([1, 2], 9, 3)", Wrapped("Index 3 is out of range for a list of 2 elements", 1, 1)},
      {"add([1, 2], 9, -1)", Wrapped("Index -1 is out of range for a list of 2 elements", 1, 1)},
      {"add([1, 2], 9, 'x')", Wrapped("Parameter 3 should be a number", 1, 1)},
      {"add(5, 1)", Wrapped("Parameter 1 should be a list", 1, 1)},
      {"add([1])", Wrapped("Need a list as first parameter and a value as second parameter", 1, 1)},

      {"concat([1], [2, 3])", "[1 2 3]"},
      {"concat([1], [], [2], [[3]])", "[1 2 [3]]"},
      {"a := [1]\nb := concat(a, [2])\n[a, b]", "[[1] [1 2]]"},
      {"concat([1], 5)", Wrapped("Parameter 2 should be a list", 1, 1)},
      {"concat([1], [2], 'x', 5)", Wrapped("Parameter 3 should be a list", 1, 1)},
      {"concat([1])", Wrapped("Need at least two lists as parameters", 1, 1)},
  });
}

TEST(DocTest, DescriptionsAndNames) {
  const TextCase docs[] = {
      {"range",
       "Range function which can be used to iterate over number ranges. Parameters are start, end "
       "and step."},
      {"new", "New creates a new object instance."},
      {"len", "Len returns the size of a list or map."},
      {"del", "Del removes an item from a list or map."},
      {"add",
       "Add adds an item to a list. The item is added at the optionally given index or at the end "
       "if no index is specified."},
      {"concat", "Concat joins one or more lists together. The result is a new list."},
      {"dumpenv", "Dumpenv returns the current variable environment as a string."},
      {"doc", "Doc returns the docstring of a function."},
      {"raise", "Raise returns an error object."},
  };
  for (const TextCase& d : docs) {
    Program p;
    // The bare name is no variable, so doc looks at the call's syntax.
    EXPECT_EQ(p.Text(std::string("doc(") + d.code + ")"), d.want) << d.code;
    auto fn = LookupInbuildFunc(d.code);
    ASSERT_NE(fn, nullptr) << d.code;
    EXPECT_EQ(fn->DocString().value.String(), d.want);
  }
  RunEachCase({
      {"/* Adds one. */ func f(x) { x + 1 }\ndoc(f)", "Adds one."},
      {"func f(x) { x + 1 }\ndoc(f)", "Declared function: f (Line 1, Pos 1)"},
      {"g := func() { }\ndoc(g)", "Declared function:  (Line 1, Pos 6)"},
      {"doc(math.sin)", "Sin returns the sine of an angle in radians."},
      {"doc('math.sin')", "Sin returns the sine of an angle in radians."},
      {"doc('len')", "Len returns the size of a list or map."},
      {"doc(math.nosuch)", Wrapped("Need a function as parameter", 1, 1)},
      {"doc('math.nosuch')", Wrapped("Need a function as parameter", 1, 1)},
      {"doc(nosuch)", Wrapped("Need a function as parameter", 1, 1)},
      {"doc(5)", Wrapped("Need a function as parameter", 1, 1)},
      {"doc()", Wrapped("Need a function as parameter", 1, 1)},
  });
}

TEST(DumpenvTest, ShowsTheCallingScope) {
  RunEachCase({
      {"x := 1\ndumpenv()", "GlobalScope {\n    x (float64) : 1\n}"},
      // An if statement yields its block's value: the dump seen inside it.
      {"x := 'a'\nif true { y := 2\n dumpenv() }",
       "GlobalScope {\n    x (string) : a\n    block: if (Line:2 Pos:1) {\n"
       "        y (float64) : 2\n    }\n}"},
  });
}

TEST(NewTest, ObjectsFromClassMaps) {
  RunEachCase({
      // The constructor sets a member through this; methods see the object.
      {"C := {'init': func(v) { this.x := v }, 'get': func() { return this.x }}\n"
       "o := new(C, 5)\n[o.x, o.get()]",
       "[5 5]"},
      {"C := {'init': func(v) { this.x := v }, 'get': func() { return this.x }}\n"
       "o := new(C, 5)\no.x := 7\no.get()",
       "7"},
      // Two objects of one class are independent.
      {"C := {'init': func(v) { this.x := v }, 'get': func() { return this.x }}\n"
       "a := new(C, 1)\nb := new(C, 2)\n[a.get(), b.get()]",
       "[1 2]"},
      // Non-function members are shared, not copied.
      {"C := {'items': []}\na := new(C)\nb := new(C)\nadd(a.items, 1)\nb.items", "[1]"},
      // Super classes are copied first; own members override them, and the
      // constructor reaches the super constructors through super.
      {"A := {'init': func() { this.a := 1 }, 'who': func() { return 'A' }, 'only': func() { "
       "return this.a }}\n"
       "B := {'super': [A], 'init': func() { super[0]()\n this.b := 2 }, 'who': func() { return "
       "'B' }}\n"
       "o := new(B)\n[o.a, o.b, o.who(), o.only()]",
       "[1 2 B 1]"},
      // A later super class overrides an earlier one; non-maps are skipped.
      {"A := {'who': func() { return 'A' }}\nB := {'who': func() { return 'B' }}\n"
       "C := {'super': [A, 5, B]}\no := new(C)\no.who()",
       "B"},
      // A class without init needs no constructor; a super class's init is
      // the object's constructor then.
      {"A := {'init': func() { this.k := 'fromA' }}\nC := {'super': [A]}\no := new(C)\no.k",
       "fromA"},
      // The constructor does not see the caller's variables.
      {"z := 5\nC := {'init': func() { this.z := z }}\no := new(C)\no.z", "<nil>"},
      // Constructor arguments beyond the class map.
      {"C := {'init': func(a, b = 3) { this.s := a + b }}\no := new(C, 1)\no.s", "4"},
      // Three levels, each constructor calling the one above it; an inherited
      // method two levels up still sees the object.
      {"A := {'init': func(v) { this.a := v }, 'getA': func() { return this.a }}\n"
       "B := {'super': [A], 'init': func(v) { super[0](v + 1)\n this.b := v }}\n"
       "C := {'super': [B], 'init': func(v) { super[0](v * 10)\n this.c := v }}\n"
       "o := new(C, 2)\n[o.a, o.b, o.c, o.getA()]",
       "[21 20 2 21]"},
      // "super" holds one entry per map among the super classes, null for a
      // class without constructor, each bound to the new object.
      {"A := {}\nB := {'init': func() { this.fromB := this }}\n"
       "C := {'super': [A, 5, B], 'init': func() { this.n := len(super)\n this.first := super[0]\n"
       " super[1]() }}\n"
       // (the object refers to itself until the last line lets it go)
       "o := new(C)\nr := [o.n, o.first, o.fromB == o]\no.fromB := null\nr",
       "[2 <nil> true]"},
      // "this" and "super" are set before the parameters, so parameters of
      // those names replace them.
      {"C := {'init': func(super) { this.s := super }, 'm': func(this) { return this }}\n"
       "o := new(C, 7)\n[o.s, o.m(8)]",
       "[7 8]"},
      // A class without super classes gives its constructor an empty list.
      {"C := {'init': func() { this.s := super }}\no := new(C)\nlen(o.s)", "0"},
      // Each object's constructor gets a super list of its own, holding its
      // super classes' constructors alone, whatever the lists of objects
      // made and dropped before held.
      {"A := {'init': func(v) { this.a := v }}\n"
       "B := {'super': [A], 'init': func(v) { add(super, v)\n super[0](v)\n"
       " this.n := len(super)\n this.last := super[1] }}\n"
       "r := []\nfor i in range(1, 3) { o := new(B, i)\n add(r, [o.a, o.n, o.last]) }\nr",
       "[[1 2 1] [2 2 2] [3 2 3]]"},
      // Objects of one class that end with different numbers of fields, and a
      // class changed between two objects: each object has its own members.
      {"C := {'init': func(n) { for i in range(1, n) { this[i] := i } }}\n"
       "a := new(C, 6)\nb := new(C, 1)\nc := new(C, 12)\n[len(a), len(b), len(c), c[12]]",
       "[7 1 13 12]"},
      {"C := {'x': 1}\na := new(C)\nC.y := 2\nb := new(C)\nC.x := 3\nd := new(C)\n"
       "[len(a), len(b), a.x, b.x, d.x]",
       "[1 2 1 1 3]"},
      // Classes with many methods (as many as one object's methods are made
      // together, and more): every method is bound to its own object, is
      // the same value each time it is read and differs from the other
      // object's.
      {"C := {'init': func(v) { this.v := v }}\n"
       "for i in range(1, 31) { C[\"m{{i}}\"] := func() { return this.v + i } }\n"
       "a := new(C, 1)\nb := new(C, 2)\ni := 100\n"
       "[a.m31(), b.m1(), a.m7 == a.m7, a.m7 == b.m7, len(a), a == b]",
       "[101 102 true false 33 false]"},
      {"C := {'init': func(v) { this.v := v }}\n"
       "for i in range(1, 40) { C[\"m{{i}}\"] := func() { return this.v + i } }\n"
       "a := new(C, 1)\nb := new(C, 2)\ni := 100\n"
       "[a.m40(), b.m1(), a.m7 == a.m7, a.m7 == b.m7, len(a), a == b]",
       "[101 102 true false 42 false]"},
      // A method keeps the name of its declaration (also a method copied
      // from another object's): in its text, its description and the name
      // of the scope it runs in.
      {"C := {'m': func aMethodWithALongName() { return this.n }, 'n': 1}\no := new(C)\n"
       "D := {'m': o.m, 'n': 2}\nd := new(D)\n"
       "[o.m, d.m, d.m(), doc(d.m), o.m == o.m, d.m == o.m, C.m == o.m]",
       "[ovra.function: aMethodWithALongName (Line 1, Pos 12) "
       "ovra.function: aMethodWithALongName (Line 1, Pos 12) 2 "
       "Declared function: aMethodWithALongName (Line 1, Pos 12) true false false]"},
      {"C := {'d': func aMethodWithALongName() { return dumpenv() }}\no := new(C)\no.d()",
       "GlobalScope {\n"
       "    C (map) : {\"d\":\"ovra.function: aMethodWithALongName (Line 1, Pos 12)\"}\n"
       "    aMethodWithALongName (function) : ovra.function: aMethodWithALongName (Line 1, Pos "
       "12)\n"
       "    o (map) : {\"d\":\"ovra.function: aMethodWithALongName (Line 1, Pos 12)\"}\n"
       "    func: aMethodWithALongName {\n"
       "        this (map) : {\"d\":\"ovra.function: aMethodWithALongName (Line 1, Pos 12)\"}\n"
       "    }\n"
       "}"},
  });
}

TEST(NewTest, Errors) {
  RunEachCase({
      {"new()", Wrapped("Need a map as first parameter", 1, 1)},
      {"new(5)", Wrapped("Parameter 1 should be a map", 1, 1)},
      {"new({'super': 5})", Wrapped("Property _super must be a list of super classes", 1, 1)},
      // With an init function the constructor's result decides.
      {"o := new({'super': 5, 'init': func() { this.y := 1 }})\no.y", "1"},
      // A raised error in the constructor passes unchanged.
      {"C := {'init': func() { raise('Bad', 'ctor') }}\nnew(C)",
       "OVRA error in OVRA console: Bad (ctor) (Line:1 Pos:24)"},
  });
}

TEST(NewTest, ClassThatIsItsOwnSuperClass) {
  Program p;
  ASSERT_EQ(p.Text("C := {}\nC.super := [C]"), "<nil>");
  EXPECT_EQ(p.Text("new(C)"), Wrapped("Class is its own super class", 1, 1));
  ASSERT_EQ(p.Text("D := {'super': [C]}\nnew(D)"), Wrapped("Class is its own super class", 2, 1));
  // The program made the cycle; it also takes it apart.
  ASSERT_EQ(p.Text("C.super := null"), "<nil>");
}

// Objects made one after the other from classes that change in between:
// every object has the members its class levels hold at the time it is made.
TEST(NewTest, ClassesChangedBetweenObjects) {
  const std::string classes =
      "A := {'init': func() { this.a := 'A' }, 'who': func() { return 'A' }, 'n': 0}\n"
      "B := {'super': [A], 'init': func() { super[0]()\n this.b := 'B' }}\n"
      "o1 := new(B)\n";
  RunEachCase({
      // A member of the class itself: replaced, added, removed.
      {classes + "B.who := func() { return 'B' }\no2 := new(B)\n[o1.who(), o2.who()]", "[A B]"},
      {classes + "B.extra := 5\no2 := new(B)\n[len(o1), len(o2), o2.extra]", "[6 7 5]"},
      {classes + "B.who := func() { return 'B' }\no2 := new(B)\ndel(B, 'who')\no3 := new(B)\n"
                 "[o2.who(), o3.who()]",
       "[B A]"},
      // A member of a super class, two levels down.
      {classes + "A.who := func() { return 'A2' }\no2 := new(B)\n[o1.who(), o2.who()]", "[A A2]"},
      // A method becomes a plain value, and a plain value a method.
      {classes + "A.who := 'text'\no2 := new(B)\no2.who", "text"},
      {classes + "A.n := func() { return this.b }\no2 := new(B)\n[o1.n, o2.n()]", "[0 B]"},
      // The super list changed in place and replaced.
      {classes + "C := {'who': func() { return 'C' }}\nadd(B.super, C)\no2 := new(B)\n"
                 "[o1.who(), o2.who()]",
       "[A C]"},
      {classes + "C := {'init': func() { this.c := 1 }, 'who': func() { return 'C' }}\n"
                 "B.super := [C]\no2 := new(B)\n[o2.who(), o2.a, o2.c]",
       "[C <nil> 1]"},
      // The constructor replaced, and one that is no function any more.
      {classes + "B.init := func() { this.b := 'new' }\no2 := new(B)\n[o1.b, o2.b, o2.a]",
       "[B new <nil>]"},
      {classes + "B.init := 1\nA.init := 2\no2 := new(B)\n[o2.init, o2.a]", "[1 <nil>]"},
      // A plain value that equals the old one but is not the same: -0 and 0.
      {"C := {'z': 0}\na := new(C)\nC.z := -0\nb := new(C)\n[a.z, b.z]", "[0 -0]"},
      // Two classes in turn, and a class listed twice below another: each
      // listing gets a constructor of its own, bound to the one object.
      {classes + "C := {'super': [A, A], 'init': func() { super[0]()\n super[1]()\n "
                 "this.same := super[0] == super[1] }}\n"
                 "r := []\nfor i in range(1, 3) { x := new(B)\n y := new(C)\n add(r, x.b)\n add(r, "
                 "y.same) }\nr",
       "[B false B false B false]"},
  });
}

// Objects whose constructors hold their super classes' constructors (each
// bound to the object) go as soon as the program drops them, and so do their
// functions.
TEST(NewTest, ObjectsWithSuperClassesAreFreed) {
  struct Case {
    const char* program;  // makes `o`
    const char* result;
    std::vector<const char*> members;  // functions of `o` that must go with it
  };
  const Case cases[] = {
      {"A := {'init': func() { this.a := 1 }, 'who': func() { return 'A' }}\n"
       "B := {'super': [A], 'init': func() { super[0]()\n this.b := 2 }}\n"
       "C := {'super': [B], 'init': func() { super[0]() }, 'who': func() { return 'C' }}\n"
       "o := new(C)\n[o.a, o.b, o.who()]",
       "[1 2 C]",
       {"init", "who"}},
      // A constructor that keeps one of its object's methods in its super
      // list does not keep the object's functions alive through it.
      {"A := {'init': func() { this.a := 1 }}\n"
       "B := {'super': [A], 'init': func() { add(super, this.m)\n super[0]() }, "
       "'m': func() { return this.a }}\n"
       "o := new(B)\n[o.m(), o.init == o.init]",
       "[1 true]",
       {"init", "m"}},
      // The same with methods that are made together.
      {"C := {'init': func() { add(super, this.n) }, 'm': func() { return 1 }, "
       "'n': func() { return 2 }}\n"
       "o := new(C)\n[o.m(), o.n()]",
       "[1 2]",
       {"init", "m", "n"}},
  };
  for (const Case& c : cases) {
    Program p;
    ASSERT_EQ(p.Text(c.program), c.result);
    Value o = p.Var("o");
    ASSERT_TRUE(o.IsMap());
    std::weak_ptr<Map> weak = o.AsMap();
    std::vector<std::weak_ptr<const Object>> functions;
    for (const char* name : c.members) {
      Value v;
      ASSERT_TRUE(o.AsMap()->Get(Value::Text(name), &v)) << name;
      ASSERT_TRUE(v.IsObject()) << name;
      functions.push_back(v.AsObject());
    }
    o = Value();
    ASSERT_EQ(p.Text("o := null"), "<nil>");
    EXPECT_TRUE(weak.expired()) << c.program;
    for (size_t i = 0; i < functions.size(); ++i) {
      EXPECT_TRUE(functions[i].expired()) << c.program << ": " << c.members[i];
    }
  }
}

// An object whose members are nested deeply, and objects whose members are
// other objects, are let go of without running out of stack; the next
// objects of the class start empty of the members of those before.
TEST(NewTest, DroppedObjectsWithDeepMembers) {
  Program p;
  EXPECT_EQ(p.Text("C := {'init': func(n) { l := []\n for i in range(1, n) { l := [l] }\n"
                   " this.deep := l\n this.m := {'l': l} } }\n"
                   "o := new(C, 200000)\no := null\nlen(new(C, 1))"),
            "3");
  EXPECT_EQ(p.Text("D := {'init': func(inner) { this.inner := inner }}\n"
                   "o := null\nfor i in range(1, 100000) { o := new(D, o) }\n"
                   "o := null\nk := new(D, 5)\n[len(k), k.inner]"),
            "[2 5]");
  // Constructors chained through their super lists, each object's adding
  // the one of the object before: the last one holds them all.
  EXPECT_EQ(p.Text("E := {'init': func(prev) { if prev != null { add(super, prev.init) } }}\n"
                   "o := null\nfor i in range(1, 100000) { o := new(E, o) }\n"
                   "o := null\nlen(new(E, null))"),
            "1");
}

// Objects hold themselves only weakly through their methods, so dropping
// the last reference frees the object and its methods.
TEST(NewTest, DroppedObjectsAreFreed) {
  Program p;
  ASSERT_EQ(p.Text("C := {'init': func() { this.n := 1 }, 'get': func() { return this }}\n"
                   "o := new(C)\no.n"),
            "1");
  Value o = p.Var("o");
  ASSERT_TRUE(o.IsMap());
  std::weak_ptr<Map> weak = o.AsMap();
  o = Value();
  ASSERT_FALSE(weak.expired());
  // A method returns its object while that is alive.
  EXPECT_EQ(p.Text("o.get() == o"), "true");
  ASSERT_EQ(p.Text("m := o.get\no := null"), "<nil>");
  EXPECT_TRUE(weak.expired());
  // A method kept after its object is gone sees "this" as null.
  EXPECT_EQ(p.Text("m() == null"), "true");
}

}  // namespace
}  // namespace ovra::interpreter

namespace ovra::interpreter {
namespace {

// Evaluates `code(t)` on `threads` threads at once, thread t in a scope of
// its own below the program's shared global scope; the text of each
// thread's result or error.
std::vector<std::string> EvaluateOnThreads(Program& p, int threads,
                                           const std::function<std::string(int)>& code) {
  std::vector<std::thread> running;
  std::vector<std::string> results(threads);
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&p, &results, &code, t] {
      auto own = scope::NewScopeWithParent("thread", p.global().shared_from_this());
      Result r = Evaluate(p.erp(), *own, "console input", code(t));
      results[t] = r.error ? r.error->Text() : r.value.String();
      own->ReleaseChildren();
    });
  }
  for (auto& th : running) th.join();
  return results;
}

// Threads make objects of one class at once, each with a constructor calling
// its super class's, and call their methods and those of one object made
// before: every object is bound to itself alone.
TEST(InbuiltConcurrencyTest, ThreadsMakeObjectsOfOneClass) {
  Program p;
  ASSERT_EQ(p.Text("A := {'init': func(v) { this.v := v }, 'get': func() { return this.v }}\n"
                   "B := {'super': [A], 'init': func(v) { super[0](v * 2) }, "
                   "'twice': func() { return this.get() * 2 }}\n"
                   "shared := new(B, 1)\nshared.twice()"),
            "4");
  const std::vector<std::string> results = EvaluateOnThreads(p, 4, [](int) {
    return "s := 0; for i in range(1, 300) { o := new(B, i)\n"
           " s := s + o.twice() + shared.get() }; s";
  });
  // 4i from each object, 2 from the shared one, for i from 1 to 300.
  for (const std::string& r : results) EXPECT_EQ(r, "181200");
  EXPECT_EQ(p.Text("[shared.twice(), shared.v]"), "[4 2]");
}

// Inbuilt functions keep no state of their own: several threads may run
// them at once on one shared list, each loop with its own range position.
TEST(InbuiltConcurrencyTest, ThreadsShareAListSafely) {
  Program p;
  ASSERT_EQ(p.Text("shared := []"), "<nil>");
  constexpr int kThreads = 4;
  const std::vector<std::string> results = EvaluateOnThreads(p, kThreads, [](int) {
    return "n := 0; for i in range(1, 300) { add(shared, i); add(shared, 0, 0); del(shared, 0)\n"
           " try { raise('T') } except 'T' { n := n + 1 } }; n";
  });
  for (const std::string& r : results) EXPECT_EQ(r, "300");
  EXPECT_EQ(p.Text("len(shared)"), std::to_string(kThreads * 300));
}

// Threads make objects of shared classes while another thread keeps
// changing one of them: each object gets the members of one state of its
// class, and its methods see the object.
TEST(InbuiltConcurrencyTest, ObjectsOfClassesChangedMeanwhile) {
  Program p;
  ASSERT_EQ(p.Text("A := {'init': func(v) { this.v := v }, 'get': func() { return this.v }}\n"
                   "C := {'super': [A], 'init': func(v) { super[0](v) }, 'tag': 'a'}"),
            "<nil>");
  constexpr int kMakers = 3;
  const std::vector<std::string> results = EvaluateOnThreads(p, kMakers + 1, [](int t) {
    return std::string(
        t == kMakers ? "for i in range(1, 300) { C.tag := 'b'\n C.tag := 'a' }\n'changed'"
                     : "n := 0\nfor i in range(1, 300) { o := new(C, i)\n "
                       "if o.get() == i and (o.tag == 'a' or o.tag == 'b') { n := n + 1 } }\nn");
  });
  for (int t = 0; t < kMakers; ++t) EXPECT_EQ(results[t], "300") << t;
  EXPECT_EQ(results[kMakers], "changed");
}

// Objects made on threads that have ended are dropped by another thread,
// which then makes objects of its own: every method still sees its own
// object, whichever thread made its functions or let them go.
TEST(InbuiltConcurrencyTest, ObjectsOutliveTheThreadsThatMadeThem) {
  Program p;
  ASSERT_EQ(p.Text("A := {'init': func(v) { this.v := v }, 'get': func() { return this.v }}\n"
                   "C := {'super': [A], 'init': func(v) { super[0](v) },\n"
                   " 'twice': func() { return 2 * this.get() }}\nkept := []"),
            "<nil>");
  constexpr int kMakers = 3;
  const std::vector<std::string> results = EvaluateOnThreads(p, kMakers, [](int t) {
    return "for i in range(1, 200) { add(kept, new(C, i + 1000 * " + std::to_string(t) +
           ")) }\n'made'";
  });
  for (int t = 0; t < kMakers; ++t) EXPECT_EQ(results[t], "made") << t;
  EXPECT_EQ(p.Text("bad := 0\nfor o in kept { if o.twice() != 2 * o.v { bad := bad + 1 } }\n"
                   "[len(kept), bad]"),
            "[600 0]");
  // A method kept after its object went sees no object any more.
  EXPECT_EQ(p.Text("m := kept[0].twice\nm() == 2 * kept[0].v"), "true");
  ASSERT_EQ(p.Text("kept := []"), "<nil>");
  EXPECT_TRUE(p.Run("m()").error);
  EXPECT_EQ(p.Text("n := 0\nfor i in range(1, 600) { o := new(C, i)\n"
                   " if o.twice() == 2 * i and o.v == i { n := n + 1 } }\nn"),
            "600");
}

}  // namespace
}  // namespace ovra::interpreter
