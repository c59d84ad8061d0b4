// A file in the middle of an edit: `average` is being written.
use std::fmt;

struct Report(u32);

fn total(values: &[u32]) -> u32 {
    values.iter().sum()
}

fn average(values: &[u32]) -> f64 {
    let sum = total(values) as f64;
    let n = values.len() as
    sum / n
}

impl fmt::Display for Report {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{}", self.0)
    }
}
