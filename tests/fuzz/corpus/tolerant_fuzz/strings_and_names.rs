fn café() {
    let s = "a \"q\" \\ 	 é";
    let t = "line
break";
    naïve(r#type::Value);
}
