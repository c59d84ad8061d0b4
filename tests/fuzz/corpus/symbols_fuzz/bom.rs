﻿#![allow(x)]
fn f() {}
