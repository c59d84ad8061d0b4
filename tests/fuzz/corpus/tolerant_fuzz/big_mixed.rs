//! A small key-value store.
#![forbid(unsafe_code)]

use std::collections::HashMap;
use std::fmt::{self, Display};

/// Errors of the store.
#[derive(Debug, Clone, PartialEq)]
pub enum Error {
    Missing(String),
    Full { limit: usize },
}

pub struct Store<K, V = String>
where
    K: std::hash::Hash + Eq,
{
    map: HashMap<K, V>,
    limit: usize,
}

impl<K: Display, V> Store<K, V>
where
    K: std::hash::Hash + Eq,
{
    pub fn new(limit: usize) -> Self {
        Store { map: HashMap::new(), limit }
    }

    pub fn insert(&mut self, key: K, value: V) -> Result<(), Error> {
        if self.map.len() >= self.limit {
            return Err(Error::Full { limit: self.limit });
        }
        self.map.insert(key, value);
        Ok(())
    }
}

impl Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::Missing(k) => write!(f, "missing {}", k),
            Error::Full { limit } => write!(f, "full at {}", limit),
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn insert_until_full() {
        let mut s: Store<u8, u8> = Store::new(1);
        assert!(s.insert(1, 2).is_ok());
    }
}
