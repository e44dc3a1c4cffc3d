i = 0
while i < 8000000:
    i = i + 1
print(i)
