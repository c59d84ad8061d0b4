fn f() { match o { Some(x) if x > 0 => x, None => 0, E::A | E::B(..) => {}, S { v: 1..=MAX, .. } => {} } }
fn g() { if let Some(v) = self.get() && v { v } else { None } }
fn h() { let s = S { x, y: 1, ..Default::default() }; let n = <Vec<u8>>::new(); }
