fn f() {
    let c = '	';
    let b = b'';
    m!('r# a 'a#b);
    Self!(x);
}
Self!(y);
pub extern {}
