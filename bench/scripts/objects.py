# Object-heavy work: classes with constructors, inheritance, and method calls
# on many short-lived objects (same work as objects.ovra).
class Counter:
    def __init__(self, start):
        self.count = start
    def inc(self, by):
        self.count = self.count + by
        return self.count
    def get(self):
        return self.count

class Shape:
    def __init__(self, name):
        self.name = name
    def area(self):
        return 0

class Rect(Shape):
    def __init__(self, w, h):
        Shape.__init__(self, "rect")
        self.w = w
        self.h = h
    def area(self):
        return self.w * self.h

class Square(Rect):
    def __init__(self, s):
        Rect.__init__(self, s, s)
        self.name = "square"

total = 0
c = Counter(0)
for i in range(1, 700001):
    r = Rect(i % 7, 3)
    s = Square(i % 5)
    total = total + r.area() + s.area()
    c.inc(1)
print("[%g %g]" % (total, c.get()))
