struct T {
    x: X, ,
    y: Y,
}
enum E {
    A,
    B(=),
    C { z: Z },
}
#! !
[allow(unused)]
fn f() {}
