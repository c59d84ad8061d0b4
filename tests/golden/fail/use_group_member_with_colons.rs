use a::{::b};
