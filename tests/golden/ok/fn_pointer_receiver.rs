// A function pointer's first parameter may be a `mut self` receiver, with or
// without a type; nothing in it is walked but its attributes.
type A = fn(mut self);
type B = fn(mut self: Foo);
type C = unsafe extern "C" fn(mut self: Box<Foo>, y: Bar) -> Baz;
type D = fn(#[a::b] mut self: Foo);
type E = fn(mut self: Foo, ...);
type F = fn(mut self,);

fn takes(callback: fn(mut self: State, event: Event) -> Outcome) {}
