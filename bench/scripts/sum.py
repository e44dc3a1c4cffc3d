s = 0
for i in range(1, 6000001):
    s = s + i
print(s)
