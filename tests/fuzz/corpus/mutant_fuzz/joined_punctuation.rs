fn f(x:::T) {
    S { x:::default(), ....base };
    let ():::T = a;
}
struct S { a:::B }
