#!
[allow(unused)]
fn f() {}
