-- List- and map-heavy work (same work as containers.ovra). Map keys are
-- texts, as the OVRA program's m[i] := ... writes text keys.
local l = {}
for i = 0, 559999 do l[#l + 1] = i * 2 end
local s = 0
for _, v in ipairs(l) do s = s + v end
for i = 0, 559999 do s = s + l[i + 1] end
local m, n = {}, 0
for i = 0, 559999 do
  local k = tostring(i % 1000)
  if m[k] == nil then n = n + 1 end
  m[k] = i
end
for i = 0, 559999 do local k = tostring(i % 1000); m[k] = m[k] + 1 end
local keys = {}
for k in pairs(m) do keys[#keys + 1] = k end
table.sort(keys)
local c = 0
for _, k in ipairs(keys) do c = c + m[k] end
local rest = {}
for i = 1, #l do rest[i] = l[i] end
for _, v in ipairs({1, 2, 3}) do rest[#rest + 1] = v end
while #rest > 280000 do table.remove(rest, #rest) end
print(string.format("[%g %g %d %d]", s, c, n, #rest))
