\ LP format - for model browsing. Use MPS format to capture full model detail.
Minimize
  3 x - z + [ 2 x ^2 + 4 y * z ] / 2 
Subject To
 c1: x + y <= 3
 c2: - z + [ 2 x * z ] >= -1
Bounds
\ Note: variable lower bounds are 0 unless specified otherwise
 y <= 7
 -2 <= z <= 4
Binaries
 x
Generals
 y
End
