fn a() { p(); }
fn b(=) {}
fn c() {
    let s = "x;
    q();
}
impl S {
    fn d() -> {}
}
