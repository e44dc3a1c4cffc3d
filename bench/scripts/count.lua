local i = 0
while i < 8000000 do i = i + 1 end
print(i)
