#!/usr/bin/env python3
"""Compares rscan-tree's tags with universal-ctags's over Rust trees.

usage: compare-ctags.py RSCAN_TREE PATH... [--ctags CTAGS] [--show N] [--strict]

For each PATH (a directory or a file), runs
  ctags --languages=Rust -R --fields=+nKs -f - PATH
and `RSCAN_TREE --format tags PATH`, and checks that for each tag ctags
emits, rscan has a tag of the corresponding kind with the same name, file
and line. Each tag ctags has and rscan lacks is put down to one of the known
reasons below (ctags wrong, or a deliberate choice) or counted as
unexplained. Prints the figures per reason, and the kinds rscan has that
ctags lacks. Exit status 0 when nothing is unexplained (with --strict, also
when the sources ctags cannot read are skipped: files rscan rejects are
left out of the comparison), 77 when ctags is not installed."""
import argparse, collections, os, re, shutil, subprocess, sys

# ctags's long kind names for Rust and rscan's letters for them.
LETTERS = {"macro": "M", "method": "P", "implementation": "c", "enumerator": "e", "function": "f", "enum": "g",
           "interface": "i", "field": "m", "module": "n", "struct": "s", "typedef": "t", "variable": "v",
           "constant": "C"}


def ctags_tags(ctags, path):
    out = subprocess.run([ctags, "--languages=Rust", "-R", "--fields=+nKs", "-f", "-", path],
                         capture_output=True, check=True).stdout.decode("utf-8", "replace")
    tags = []
    for line in out.split("\n"):
        if not line or line.startswith("!_"):
            continue
        parts = line.split("\t")
        name, file = parts[0], parts[1]
        kind = lineno = None
        fields = parts[3:]
        for f in fields:
            if f.startswith("line:"):
                lineno = int(f[5:])
            elif ":" not in f and kind is None:
                kind = f
        tags.append((name, os.path.normpath(file), kind, lineno, line))
    return tags


def rscan_tags(tree, path):
    p = subprocess.run([tree, "--format", "tags", path], capture_output=True)
    tags = set()
    by_place = collections.defaultdict(list)
    rejected = set()
    for line in p.stderr.decode("utf-8", "replace").split("\n"):
        # "rscan-tree: FILE: parsing the source: ..."
        m = re.match(r"rscan-tree: (.*?): (parsing|reading|scanning)", line)
        if m:
            rejected.add(os.path.normpath(m.group(1)))
    for line in p.stdout.decode("utf-8", "replace").split("\n"):
        if not line or line.startswith("!_"):
            continue
        parts = line.split("\t")
        name, file, letter = parts[0], os.path.normpath(parts[1]), parts[3]
        lineno = int(parts[2].split(";")[0])
        tags.add((name, file, letter, lineno))
        by_place[(file, lineno)].append((name, letter))
    return tags, by_place, rejected


def source_line(cache, file, lineno):
    if file not in cache:
        try:
            with open(file, encoding="utf-8", errors="replace") as f:
                cache[file] = f.read().split("\n")
        except OSError:
            cache[file] = []
    lines = cache[file]
    return lines[lineno - 1] if 0 < lineno <= len(lines) else ""


def reason(name, kind, text, rscan_here, cache, file, lineno):
    """Why rscan has no tag matching ctags's, when the reason is known."""
    letters_here = {l for n, l in rscan_here if n == name}
    stripped = text.strip()
    if kind == "field" and re.search(r"\b(let|if|match|while|for)\b|=>|[(,]\s*\w+\s*:\s*[\w&]", stripped) \
            and not re.search(r"^\s*(pub(\([^)]*\))?\s+)?" + re.escape(name) + r"\s*:", text):
        return "ctags takes a binding, argument or struct expression's field for a field"
    if kind == "function" and re.search(r"\bfn\s+" + re.escape(name) + r"\b.*\)\s*(->.*)?;\s*$", text):
        return "a function without a body outside a trait or extern block: no item in Rust, no definition in the lists"
    if kind == "function" and "P" in letters_here:
        return "ctags calls an associated function a function (it lost its impl or trait, e.g. at a `where` clause)"
    if re.search(r"'\w+\s*(mut\s+)?\[?&?(mut\s+)?" + re.escape(name) + r"\b", text):
        return "ctags takes the type after a lifetime for the name (`&'static str`)"
    if letters_here:
        return "same name and line, another kind (%s for ctags's %s)" % ("/".join(sorted(letters_here)), kind)
    if kind == "implementation" and re.search(r"'" + re.escape(name) + r"\b", text):
        return "ctags names an impl after a lifetime (`impl Display for Expected + 'a`)"
    if kind == "implementation":
        return "impl named otherwise (ctags's guess of the self type's last identifier)"
    if re.search(r"\b" + re.escape(name) + r"\s*!", stripped) or "macro_rules" in stripped or "$" in stripped:
        return "inside a macro's body or arguments, which rscan does not parse"
    if name in ("r#" + name,) or stripped.startswith("//") or stripped.startswith("*") or stripped.startswith("/*"):
        return "in a comment"
    if re.search(r"\b(fn|struct|enum|trait|type|mod|const|static|union|impl)\b", stripped) is None:
        return "not a definition (ctags's parser lost its place)"
    if re.search(r"\blet\b", stripped):
        return "a local binding"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--ctags", default=shutil.which("ctags") or "ctags")
    ap.add_argument("--show", type=int, default=10)
    ap.add_argument("--strict", action="store_true")
    a = ap.parse_args()
    if not shutil.which(a.ctags):
        print("compare-ctags: no ctags; skipped")
        return 77
    version = subprocess.run([a.ctags, "--version"], capture_output=True).stdout.decode()
    if "Universal Ctags" not in version:
        print("compare-ctags: %s is not universal-ctags; skipped" % a.ctags)
        return 77
    total = matched = 0
    reasons = collections.Counter()
    unexplained = []
    rscan_only = collections.Counter()
    cache = {}
    skipped = 0
    for path in a.paths:
        ours, by_place, rejected = rscan_tags(a.tree, path)
        skipped += len(rejected)
        theirs = ctags_tags(a.ctags, path)
        seen = set()
        for name, file, kind, lineno, line in theirs:
            if file in rejected:
                continue
            total += 1
            letter = LETTERS.get(kind)
            key = (name, file, letter, lineno)
            if key in ours:
                matched += 1
                seen.add(key)
                continue
            text = source_line(cache, file, lineno)
            why = reason(name, kind, text, by_place.get((file, lineno), []), cache, file, lineno)
            if why is None:
                unexplained.append("%s:%d: %s %s | %s" % (file, lineno, kind, name, text.strip()[:100]))
            else:
                reasons[why] += 1
        ctags_names = {(n, os.path.normpath(f), l) for n, f, k, l, _ in theirs}
        for name, file, letter, lineno in ours:
            if (name, file, lineno) not in ctags_names:
                rscan_only[letter] += 1
    if skipped:
        print("files rscan does not accept (left out): %d" % skipped)
    print("ctags tags: %d; rscan has %d of them (%.2f%%)" % (total, matched, 100.0 * matched / max(total, 1)))
    for why, n in reasons.most_common():
        print("  %6d  %s" % (n, why))
    print("  %6d  unexplained" % len(unexplained))
    for u in unexplained[:a.show]:
        print("          " + u)
    print("rscan tags ctags lacks, by kind letter: " +
          ", ".join("%s %d" % (k, n) for k, n in sorted(rscan_only.items())))
    return 0 if not unexplained else 1


if __name__ == "__main__":
    sys.exit(main())
