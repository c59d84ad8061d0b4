"" "a\"b" "é" "x"suf "multi
line" "cont\
   x" "crlf
"