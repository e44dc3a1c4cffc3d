-- Object-heavy work: classes with constructors, inheritance, and method
-- calls on many short-lived objects (same work as objects.ovra).
local Counter = {}
Counter.__index = Counter
function Counter.new(start) return setmetatable({count = start}, Counter) end
function Counter:inc(by) self.count = self.count + by; return self.count end
function Counter:get() return self.count end

local Shape = {}
Shape.__index = Shape
function Shape.init(o, name) o.name = name end
function Shape:area() return 0 end

local Rect = setmetatable({}, {__index = Shape})
Rect.__index = Rect
function Rect.init(o, w, h) Shape.init(o, "rect"); o.w = w; o.h = h end
function Rect.new(w, h) local o = setmetatable({}, Rect); Rect.init(o, w, h); return o end
function Rect:area() return self.w * self.h end

local Square = setmetatable({}, {__index = Rect})
Square.__index = Square
function Square.new(s) local o = setmetatable({}, Square); Rect.init(o, s, s); o.name = "square"; return o end

local total = 0
local c = Counter.new(0)
for i = 1, 700000 do
  local r = Rect.new(i % 7, 3)
  local s = Square.new(i % 5)
  total = total + r:area() + s:area()
  c:inc(1)
end
print(string.format("[%g %g]", total, c:get()))
