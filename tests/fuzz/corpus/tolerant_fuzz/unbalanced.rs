mod m {
    fn a() {
        match x {
            A => a(,
            B => {
        }
    }
}
