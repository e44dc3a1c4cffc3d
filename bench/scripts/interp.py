s = ''
n = 0
for i in range(1, 2400001):
    s = f'{i % 100000}:{i * 2 % 100000}'
    if s.endswith('0') or s.startswith('9'):
        n = n + 1
print('[%s %d]' % (s, n))
