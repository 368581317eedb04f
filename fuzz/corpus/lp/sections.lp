Maximize
 obj: x + 2 y + 3 z + [ x * y ] / 2
Subject To
 c1: x + y <= 1
 c2: x + z >= 1
 c3: 3 x - 2 y < 5
Bounds
 0 <= z <= 4
 y <= 1
Binaries
 x
Generals
 y
End
