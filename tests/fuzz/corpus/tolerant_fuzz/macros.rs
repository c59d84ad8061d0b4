macro_rules! square {
    ($x:expr) => { $x * $x };
}
fn f() -> u32 {
    let v = vec![a, b::c()];
    println!("{}", square!(x));
    log::info!(target: "t", "{}", y);
    square!(2)
}
