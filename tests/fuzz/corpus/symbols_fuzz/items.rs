use std::{fmt, io::{self, Write as W}, *};
#[derive(Debug)] pub(crate) struct S<T: Display> where T: Clone { x: Vec<T> }
/// doc
fn main() { fmt::foo(); let v: Vec<u8> = Vec::with_capacity(n); }
