impl From<A> for  {
    fn from(a: A) -> Self {
        struct In { x: u8 }
        Self
    }
}
impl S {
    pub fn (limit: usize) -> Self {
        g()
    }
    fn fn kept() {}
}
