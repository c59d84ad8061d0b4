use a::b;
fn f() {
    g();
}
