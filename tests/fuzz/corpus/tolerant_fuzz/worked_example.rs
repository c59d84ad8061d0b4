use std::fmt;
fn main() {
    fmt::foo();
}
struct Hidden {
    inner: Vec<u8>,
}
