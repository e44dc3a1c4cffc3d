local s, n = '', 0
for i = 1, 2400000 do
  s = string.format('%d:%d', i % 100000, i * 2 % 100000)
  if s:sub(-1) == '0' or s:sub(1, 1) == '9' then n = n + 1 end
end
print(string.format('[%s %d]', s, n))
