minimize
 x
binaries
 x
semis
 y
end
