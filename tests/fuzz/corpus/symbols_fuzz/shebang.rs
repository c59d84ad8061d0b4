#!/usr/bin/env run
fn main() { run(); }