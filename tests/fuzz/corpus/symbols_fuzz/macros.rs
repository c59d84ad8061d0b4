macro_rules! m { ($x:expr) => { f($x) } }
m!{}
m!();
pub macro n() {}
const _: () = ();
static X: u8;
