use std::collections::{HashMap, hash_map::Entry as E, self};
pub(crate) use super::*;
use ::{a, b::c as _};
use {::x::y, z};
fn f() {
    use inner::thing;
}
use r#type::r#match;
