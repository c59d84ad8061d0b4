//! A fixture for the symbol scan: one of each kind, as ctags and editors see them.
pub mod net;
#[path = "other_name.rs"]
mod renamed;
extern crate alloc as heap;

use std::fmt;
pub use crate::net::Socket;

pub const LIMIT: usize = 16;
static mut COUNTER: u32 = 0;
pub type Bytes = Vec<u8>;

pub union Word {
    pub int: u32,
    pub float: f32,
}

#[derive(Debug)]
pub struct Counts<T> {
    pub total: usize,
    by_kind: Vec<(T, usize)>,
}

impl<T> fmt::Display for Counts<T>
where
    T: fmt::Debug,
{
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{}", self.total)
    }
}

impl<'a> Counts<&'a str> {
    pub const EMPTY: usize = 0;
    pub fn new() -> Self {
        Counts { total: 0, by_kind: Vec::new() }
    }
}

pub enum Shape {
    Dot,
    Line(u32),
    Box { width: u32, height: u32 },
}

pub trait Area {
    const SIDES: u32;
    type Unit;
    fn area(&self) -> f64;
}

macro_rules! square {
    ($x:expr) => {
        $x * $x
    };
}

extern "C" {
    fn abs(x: i32) -> i32;
    static errno: i32;
}

pub fn run() -> usize {
    fn helper() -> usize {
        square!(2)
    }
    helper()
}
