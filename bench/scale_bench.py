#!/usr/bin/env python3
"""Scaling benchmark for rscan.

  bench/scale_bench.py linear   one request of generated Rust code of 1 KB to
                                50 MB each: seconds per MB must stay flat.
  bench/scale_bench.py requests streams N small requests (default 1,000,000)
                                through one process and reports the peak
                                resident memory after 1%, 10% and all of them:
                                it must not grow with N.

Options: --binary PATH (default build/rscan), --count N."""
import argparse, json, os, subprocess, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("mode", choices=["linear", "requests"])
ap.add_argument("--binary", default=os.path.join(here, "..", "build", "rscan"))
ap.add_argument("--count", type=int, default=1000000)
a = ap.parse_args()

UNIT = '''/// Item {n}: a function with a loop, a match and a struct literal.
pub fn item_{n}(input: &[u8], map: &mut HashMap<String, Vec<u32>>) -> Result<usize, Error> {{
    let mut total = 0usize;
    for (i, b) in input.iter().enumerate() {{
        match *b {{
            b'a'..=b'z' => total += i,
            0 | 255 => return Err(Error::Bad {{ at: i, byte: *b }}),
            _ => map.entry(format!("{{}}", i)).or_default().push(u32::from(*b)),
        }}
    }}
    Ok(total)
}}
'''

def run(data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", a.binary], stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    os.unlink(path)
    if p.returncode != 0:
        raise SystemExit("rscan failed: " + p.stderr.decode()[-300:])
    return wall, int(p.stderr.split()[-1]) / 1024

if a.mode == "linear":
    for size in [1e3, 1e4, 1e5, 1e6, 1e7, 5e7]:
        parts, n, total = [], 0, 0
        while total < size:
            u = UNIT.format(n=n)
            parts.append(u)
            total += len(u)
            n += 1
        source = "".join(parts)
        line = (json.dumps({"excluded": [], "source": source}) + "\n").encode()
        # Small inputs: repeat the request so the time is measurable.
        reps = max(1, int(2e7 // len(source)))
        wall, peak = run(line * reps)
        mb = len(source) * reps / 1e6
        print("%10d bytes x %5d  %7.3f s  %7.1f MB/s  %.2f ms/MB  peak %.1f MB"
              % (len(source), reps, wall, mb / wall, wall / mb * 1000, peak))
else:
    line = (json.dumps({"excluded": [[3, 4]], "source": "use a::b;\nfn f() -> u8 {\n    g(1)\n}\n"}) + "\n").encode()
    for n in [a.count // 100, a.count // 10, a.count]:
        wall, peak = run(line * n)
        print("%8d requests  %6.2f s  %8.0f requests/s  peak %.1f MB" % (n, wall, n / wall, peak))
