# List- and map-heavy work (same work as containers.ovra). Map keys are
# texts, as the OVRA program's m[i] := ... writes text keys.
l = []
for i in range(0, 560000):
    l.append(i * 2)
s = 0
for v in l:
    s = s + v
for i in range(0, 560000):
    s = s + l[i]
m = {}
for i in range(0, 560000):
    m[str(i % 1000)] = i
for i in range(0, 560000):
    k = str(i % 1000)
    m[k] = m[k] + 1
c = 0
for k, v in sorted(m.items()):
    c = c + v
rest = l + [1, 2, 3]
while len(rest) > 280000:
    del rest[len(rest) - 1]
print("[%g %g %d %d]" % (s, c, len(m), len(rest)))
