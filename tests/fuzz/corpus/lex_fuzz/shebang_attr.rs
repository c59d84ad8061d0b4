#! [allow(x)]
fn f() {}