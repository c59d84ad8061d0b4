fn f() {
    let t = (1, (2, 3));
    t.1.0;
    t.0x1;
    x.0rite;
    S { 0: a, 1u8: b };
}
