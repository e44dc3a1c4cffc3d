i = 0
while i < 40000000:
    i = i + 1
print(i)
