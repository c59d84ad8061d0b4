#[fn]
fn f() {}
