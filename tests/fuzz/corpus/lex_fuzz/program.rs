use std::collections::HashMap;

/// A thing.
#[derive(Debug, Clone)]
pub struct Thing<'a, T: Clone + 'a> {
    name: &'a str,
    items: Vec<T>,
}

impl<'a, T: Clone> Thing<'a, T> {
    pub fn new(name: &'a str) -> Self {
        Self { name, items: Vec::new() }
    }

    pub fn add(&mut self, item: T) -> &mut Self {
        self.items.push(item);
        self
    }
}

fn main() {
    let mut map: HashMap<String, u32> = HashMap::new();
    map.insert("a".to_string(), 0x1F);
    let x = 1.5e3f64 as u32 >> 2;
    let t = (1, (2, 3));
    println!("{} {}", x, t.1.0);
    let c = b'\n';
    let s = r#"raw "string""#;
    macro_rules! m { ($($x:tt)*) => { $($x)* }; }
    m!(let _ = 'c';);
}
