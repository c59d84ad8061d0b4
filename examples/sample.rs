use std::collections::HashMap;
use std::fmt::{self, Display};

pub struct Counts(HashMap<String, usize>);

impl Display for Counts {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{} words", self.0.len())
    }
}
