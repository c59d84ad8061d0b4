fn f() {
    g();
    #![allow(x)]
}
