impl<T: A> Tr<T> for S<T> where T: D { fn m(&self) -> u8 { self.0 } type X = u8; const C: u8 = 1; }
trait Tr { fn m(&mut self); type A: B where Self: Sized; }
extern "C" { pub fn c(p: *const u8, ...) -> i32; static X: u8; }
