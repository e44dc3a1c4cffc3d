s = ''
for i in range(1, 200001):
    s = f'{i}:{i * 2}'
print(s)
