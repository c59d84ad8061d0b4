fn f() { let c = |a: A| -> B { a }; for x in xs { f(x) } while let Some(t) = it.next() { #![allow(dead_code)] } }
fn g() { a = b; c += d; x as i64 + y[0]; p.field.method(); let k = 'a: loop { break 'a 1; }; }
fn h() { x.0.1; async move { x }.await; unsafe { *p }; const { 1 }; }
