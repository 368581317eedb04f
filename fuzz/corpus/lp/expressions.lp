Minimize
 [ 2 x * y ] / 2 + x ^ 2 ^ 3 - 3 [x + y] / 4
Subject To
 c1: x + y < 1
 -3 <= x
Bounds
 -inf <= x <= 10
 y free

 z = nan
Generals
 z
End
