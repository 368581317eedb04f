maximize
 obj: x + 2 y + 3
end
