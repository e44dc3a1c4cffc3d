# List- and map-heavy work (same work as containers.ovra). Map keys are
# texts, as the OVRA program's m[i] := ... writes text keys.
l = []
for i in range(0, 100000):
    l.append(i * 2)
s = 0
for v in l:
    s = s + v
for i in range(0, 100000):
    s = s + l[i]
m = {}
for i in range(0, 100000):
    m[str(i % 1000)] = i
for i in range(0, 100000):
    k = str(i % 1000)
    m[k] = m[k] + 1
c = 0
for k, v in sorted(m.items()):
    c = c + v
q = l + [1, 2, 3]
while len(q) > 50000:
    del q[len(q) - 1]
assert s == 19999800000, s
assert c == 99599500, c
assert len(m) == 1000, len(m)
assert len(q) == 50000, len(q)
