#!/usr/bin/env python3
"""rscan-tree over Debian's crate sources, beside the filter and ripgrep.

The tree is made from what any Debian machine can install: the crate sources
of the librust-*-dev packages under /usr/share/cargo/registry (--source),
copied under --tree (default /tmp/rscan-tree-bench) as many times as it takes
to hold at least --min-mb MB of Rust (default 300), once. The tree holds the
crates' other files too (Cargo.toml, READMEs, data, hidden files).

First checks that every record rscan-tree writes for a file it scans is the
filter's reply for that file with "file" first, and writes those sources as
one stream of requests beside the tree. Then times, in turn, --runs rounds
(default 5) of, each with output to /dev/null and pinned with taskset to the
first CPUs of --cpus (default 0-7):
  rscan-tree -j 1                     on one CPU
  rscan (the filter) < requests       on one CPU, the same sources
  rscan-tree -j N                     on N CPUs, for each N of --threads
  rg -j 8 -t rust --count-matches fn  on 8 CPUs (ripgrep reading every file)
and prints for each the best wall time, the CPU time (user + sys) of the run
with the median wall time, then the ratios and the peak memory. The
load average is printed before and after: the figures are only as good as the
machine was quiet.

Needs ripgrep (bash tools/install-deps.sh --bench) and the librust-*-dev
packages. Options: --source DIR, --tree DIR, --min-mb N, --runs N,
--threads 1,2,4,8, --cpus LIST, --build DIR (default build/)."""
import argparse, json, math, os, shutil, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)

ap = argparse.ArgumentParser()
ap.add_argument("--source", default="/usr/share/cargo/registry")
ap.add_argument("--tree", default="/tmp/rscan-tree-bench")
ap.add_argument("--min-mb", type=float, default=300)
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--threads", default="1,2,4,8")
ap.add_argument("--cpus", default="0-7")
ap.add_argument("--build", default=os.path.join(root, "build"))
a = ap.parse_args()
tree_binary = os.path.abspath(os.path.join(a.build, "rscan-tree"))
filter_binary = os.path.abspath(os.path.join(a.build, "rscan"))
rg = shutil.which("rg")
if rg is None:
    sys.exit("tree_bench: ripgrep is not installed (bash tools/install-deps.sh --bench)")


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


cpus = cpu_list(a.cpus)
threads = [int(n) for n in a.threads.split(",")]


def rust_bytes(directory):
    files = size = 0
    for base, dirs, names in os.walk(directory):
        for name in names:
            path = os.path.join(base, name)
            if name.endswith(".rs") and os.path.isfile(path) and not os.path.islink(path):
                files += 1
                size += os.path.getsize(path)
    return files, size


def make_tree():
    if os.path.isdir(a.tree):
        return
    files, size = rust_bytes(a.source)
    if files == 0:
        sys.exit(f"tree_bench: no Rust sources under {a.source} (install librust-*-dev packages)")
    copies = max(1, math.ceil(a.min_mb * 1e6 / size))
    os.makedirs(a.tree)
    for i in range(copies):
        shutil.copytree(a.source, os.path.join(a.tree, f"copy{i}"), symlinks=True)


def describe():
    rs = rs_size = other = other_size = 0
    for base, dirs, names in os.walk(a.tree):
        for name in names:
            path = os.path.join(base, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if name.endswith(".rs"):
                rs += 1
                rs_size += os.path.getsize(path)
            else:
                other += 1
                other_size += os.path.getsize(path)
    return rs, rs_size, other, other_size


def check():
    """Compares rscan-tree's records with the filter's replies; returns the requests' path and counts."""
    out = subprocess.run([tree_binary, "-j", "8"], cwd=a.tree, capture_output=True).stdout
    records = out.decode("utf-8").splitlines()
    requests_path = a.tree.rstrip("/") + ".requests.jsonl"
    scanned, bytes_scanned, errors = [], 0, 0
    with open(requests_path, "w", encoding="utf-8") as f:
        for line in records:
            record = json.loads(line)
            if "error" in record or "file_bytes" in record:
                errors += "error" in record
                continue
            with open(os.path.join(a.tree, record["file"]), encoding="utf-8", newline="") as source:
                text = source.read()
            bytes_scanned += len(text.encode("utf-8"))
            f.write(json.dumps({"excluded": [], "source": text}) + "\n")
            scanned.append(line)
    with open(requests_path, "rb") as f:
        replies = subprocess.run([filter_binary], stdin=f, capture_output=True).stdout.decode("utf-8").splitlines()
    if len(replies) != len(scanned):
        sys.exit(f"tree_bench: the filter gave {len(replies)} replies for {len(scanned)} files")
    for line, reply in zip(scanned, replies):
        name = json.dumps(json.loads(line)["file"], ensure_ascii=False)
        if line != '{"file":' + name + "," + reply[1:]:
            sys.exit(f"tree_bench: the record of {name} is not the filter's reply")
    return requests_path, len(records), len(scanned), errors, bytes_scanned


def pinned(count, command):
    return ["taskset", "-c", ",".join(str(c) for c in cpus[:count])] + command


def run_once(command, stdin_path):
    """Runs command in the tree; returns its wall and CPU seconds."""
    stdin = os.open(stdin_path or os.devnull, os.O_RDONLY)
    stdout = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, stdout, 1)]
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(stdin)
    os.close(stdout)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"tree_bench: {command} failed")
    return wall, usage.ru_utime + usage.ru_stime


def uptime():
    with open("/proc/loadavg") as f:
        return "load average " + " ".join(f.read().split()[:3])


make_tree()
os.chdir(a.tree)
rs, rs_size, other, other_size = describe()
requests_path, records, scanned, errors, bytes_scanned = check()
print(f"{a.tree}: {rs} .rs files, {rs_size / 1e6:.1f} MB of Rust; {other} other files, {other_size / 1e6:.1f} MB")
print(f"rscan-tree: {records} records, {scanned} files scanned ({bytes_scanned / 1e6:.1f} MB), {errors} error "
      f"records; every scanned file's record is the filter's reply")
rows = [("rscan-tree -j 1", pinned(1, [tree_binary, "-j", "1"]), None),
        ("rscan (filter, one stream)", pinned(1, [filter_binary]), requests_path)]
rows += [(f"rscan-tree -j {n}", pinned(n, [tree_binary, "-j", str(n)]), None) for n in threads if n != 1]
rows.append(("rg -j 8 -t rust --count-matches fn", pinned(8, [rg, "-j", "8", "-t", "rust", "--count-matches", "fn"]),
             None))
print(f"{uptime()} before; best of {a.runs} rounds, pinned to CPUs {a.cpus}")
results = {name: [] for name, _, _ in rows}
for _ in range(a.runs):
    for name, command, stdin_path in rows:
        results[name].append(run_once(command, stdin_path))
print(f"{uptime()} after")
print(f"{'':36} {'wall s':>8} {'cpu s':>8} {'MB/s':>8}")
best = {}
for name, _, _ in rows:
    runs = sorted(results[name])
    best[name] = runs[0][0]
    print(f"{name:36} {runs[0][0]:8.3f} {runs[len(runs) // 2][1]:8.3f} {bytes_scanned / 1e6 / runs[0][0]:8.1f}")
one = best["rscan-tree -j 1"]
print(f"-j 1 / filter: {one / best['rscan (filter, one stream)']:.2f}x")
for n in threads:
    if n != 1:
        print(f"-j {n} speed-up over -j 1: {one / best[f'rscan-tree -j {n}']:.2f}x (at least {0.8 * n:.1f} wanted)")
if 8 in threads:
    print(f"-j 8 / rg -j 8: {best['rscan-tree -j 8'] / best['rg -j 8 -t rust --count-matches fn']:.2f}x")


def peak_memory(command):
    """Peak memory in MB, from GNU time (a small parent, so that the figure is the command's own)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1]) / 1024


# Peak memory over one copy of the crates and over the whole tree.
first = sorted(os.listdir(a.tree))[0]
small = peak_memory([tree_binary, "-j", "8", first])
whole = peak_memory([tree_binary, "-j", "8"])
print(f"peak memory of -j 1: {peak_memory([tree_binary, '-j', '1']):.1f} MB over the whole tree")
print(f"peak memory of -j 8: {small:.1f} MB over {first}, {whole:.1f} MB over the whole tree")
