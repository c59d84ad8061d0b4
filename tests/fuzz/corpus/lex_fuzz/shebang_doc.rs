#!/// doc
[x]