// The second file of the fixture, in a directory.
pub struct Socket {
    pub port: u16,
}

impl Socket {
    pub fn open(port: u16) -> Socket {
        Socket { port }
    }
}

mod tests {
    use super::Socket;

    #[test]
    fn opens() {
        assert_eq!(Socket::open(7).port, 7);
    }
}
