local s = ''
for i = 1, 200000 do s = string.format('%d:%d', i, i * 2) end
print(s)
