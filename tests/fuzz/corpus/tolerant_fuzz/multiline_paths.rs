type M = HashMap<
    K,
    Vec<V>,
>;
fn f() {
    let x = <T as
        Tr>::f();
    let y = <U>
        ::g();
    ::std::io::
        stdin();
}
