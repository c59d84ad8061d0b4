const LIMIT: usize;
macro m($x:expr) { f($x) }
#[inline]
fn no_body(x: A);
fn f() {
    become g(x);
    let box p = q;
}
