fn r#match(r#in: r#type::Kind) -> Self_ {
    let x = crate::a::b;
    super::c();
}
const _: () = ();
