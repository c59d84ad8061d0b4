a // c
b /* x /* y */ z */ c a/*/b*/c