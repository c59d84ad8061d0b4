//! Crate docs.
#![allow(dead_code)]

/// A point.
/** More
    docs. */
#[derive(Debug)]
pub struct Point {
    /// The x.
    pub x: i32,
}
