mod outer {
    fn kept() {
        a();
    }
    fn dropped() {
        b();
    }
    struct Partly {
        x: X,
        y: Y,
        z: Z,
    }
}
