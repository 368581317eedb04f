Minimize
- 1 x - 2 y - 3 z + [ - 1 x * y ] / 2
Subject To
c1: 1 x + 1 y <= 1
c2: 1 x + 1 z >= 1
c3: 3 x - 2 y <= 5
Bounds
0 <= x <= 1
0 <= y <= 1
0 <= z <= 4
Binaries
x
Generals
y
End
