type F = Box<dyn Fn(u8) -> bool + Send + 'static>;
type G = for<'a> fn(&'a u8, ...) -> u8;
type H = <Vec<u8> as IntoIterator>::Item;
type I = [u8; N];
fn f() -> impl Iterator<Item = u32> + use<'a> {}
