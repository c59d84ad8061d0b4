#!/usr/bin/env python3
"""Draws the README's performance picture (an SVG written by hand, no
plotting library) from the benchmarks' own output, saved to files:

  python3 bench/e2e_bench.py --runs 10 --cpu 1 crates crates-excl > /tmp/e2e.txt
  taskset -c 1 build/bench/scan_bench build/bench-data/crates.jsonl 7 > /tmp/phases.txt
  taskset -c 1 build/bench/lex_bench --runs 7 build/bench-data/crates.jsonl >> /tmp/phases.txt
  python3 bench/shapes_bench.py --best --runs 5 > /tmp/shapes.txt
  python3 bench/plot.py --e2e /tmp/e2e.txt --phases /tmp/phases.txt \\
      --shapes /tmp/shapes.txt -o bench/performance.svg

Panels: end-to-end throughput per stream, throughput per phase in process
(with the goals of the lexer and of the whole scan), and, for the generated
shapes of bench/shapes_bench.py, throughput and memory per source byte
against the size of the request. bench/measure-all.sh runs all of this
after tools/get-crates.sh."""
import argparse, math, re

ap = argparse.ArgumentParser()
ap.add_argument("--e2e", required=True)
ap.add_argument("--phases", required=True)
ap.add_argument("--shapes", required=True)
ap.add_argument("-o", "--output", default="bench/performance.svg")
a = ap.parse_args()

# ---- the benchmarks' output ----
streams = []
best_runs = False
for line in open(a.e2e):
    m = re.match(r"(\S+)\s+\d+ requests\s+([\d.]+) MB source\s+median ([\d.]+) s\s+([\d.]+) MB/s", line)
    if m:
        # The best run where it is given (a shared machine's load only adds
        # time), else the median.
        best = re.search(r"best ([\d.]+) MB/s", line)
        streams.append((m.group(1), float(best.group(1) if best else m.group(4))))
        best_runs = best_runs or best is not None

phases = []
names = {"prepare+lex": "lex", "parse": "parse", "walk": "walk", "whole scan": "whole scan"}
for line in open(a.phases):
    m = re.match(r"(prepare\+lex|parse|walk|whole scan)\s+([\d.]+) MB/s", line)
    if m:
        phases.append((names[m.group(1)], float(m.group(2))))
    m = re.match(r"best of \d+ runs: [\d.]+ s, ([\d.]+) MB/s", line)
    if m:
        phases.append(("lex bench", float(m.group(1))))

shapes = {}
kinds = {}
for line in open(a.shapes):
    f = line.split()
    if len(f) == 7 and f[1] in ("code", "text"):
        # size, wall MB/s, bytes per byte
        shapes.setdefault(f[0], []).append((float(f[2]), float(f[3]), float(f[6])))
        kinds[f[0]] = f[1]

# ---- drawing ----
W, H = 1080, 420
out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="11">'
       % (W, H), '<rect width="100%" height="100%" fill="white"/>']
COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"]


def text(x, y, s, anchor="start", size=11, weight="normal", rotate=None, fill=None):
    r = ' transform="rotate(%d %.1f %.1f)"' % (rotate, x, y) if rotate else ""
    f = ' fill="%s"' % fill if fill else ""
    out.append('<text x="%.1f" y="%.1f" text-anchor="%s" font-size="%d" font-weight="%s"%s%s>%s</text>'
               % (x, y, anchor, size, weight, r, f, s))


def line(x1, y1, x2, y2, color="#000", width=1, dash=None):
    d = ' stroke-dasharray="%s"' % dash if dash else ""
    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="%s"%s/>'
               % (x1, y1, x2, y2, color, width, d))


def nice_ticks(v):
    # Ticks from 0 at a round step, the last at or above v.
    p = 10 ** math.floor(math.log10(v))
    for m in (0.1, 0.2, 0.25, 0.5, 1, 2, 2.5, 5, 10):
        step = m * p
        if v / step <= 6:
            n = math.ceil(v / step)
            return [step * i for i in range(n + 1)]


def label(x, y, name):
    # A long name on two lines, split at its middle `+` or space.
    parts = re.split(r"(?<=[+ ])", name)
    if len(name) <= 12 or len(parts) == 1:
        text(x, y, name, "middle", 10)
        return
    half = len(parts) // 2
    text(x, y, "".join(parts[:half]).strip(), "middle", 10)
    text(x, y + 12, "".join(parts[half:]).strip(), "middle", 10)


def bars(x0, y0, w, h, title, items, goal=None, goal_label="", bar_goals=None):
    # `goal` is one line across the panel; `bar_goals` gives some bars a
    # goal of their own, drawn across that bar alone.
    bar_goals = bar_goals or {}
    text(x0 + w / 2, y0 - 22, title, "middle", 13, "bold")
    ticks = nice_ticks(max([v for _, v in items] + [goal or 0] +
                           [bar_goals.get(name, 0) for name, _ in items]) * 1.1)
    top = ticks[-1]
    line(x0, y0 + h, x0 + w, y0 + h)
    line(x0, y0, x0, y0 + h)
    for v in ticks:
        y = y0 + h - h * v / top
        line(x0 - 3, y, x0, y)
        text(x0 - 5, y + 4, "%g" % v, "end")
    text(x0 - 38, y0 + h / 2, "MB/s", "middle", rotate=-90)
    bw = w / max(1, len(items))
    for i, (name, v) in enumerate(items):
        bh = h * v / top
        x = x0 + i * bw + bw * 0.15
        out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>'
                   % (x, y0 + h - bh, bw * 0.7, bh, COLORS[i % len(COLORS)]))
        # The value above the bar, or inside its top where the bar's own
        # goal line lies just above it.
        if name in bar_goals and 0 <= h * (bar_goals[name] - v) / top < 24:
            text(x + bw * 0.35, y0 + h - bh + 14, "%.0f" % v, "middle", fill="white")
        else:
            text(x + bw * 0.35, y0 + h - bh - 4, "%.0f" % v, "middle")
        label(x + bw * 0.35, y0 + h + 14, name)
        if name in bar_goals:
            gy = y0 + h - h * bar_goals[name] / top
            line(x - bw * 0.08, gy, x + bw * 0.78, gy, "#444", 1, "4 3")
            text(x + bw * 0.35, gy - 4, "goal %g" % bar_goals[name], "middle", 10)
    if goal:
        y = y0 + h - h * goal / top
        line(x0, y, x0 + w, y, "#444", 1, "4 3")
        text(x0 + w + 3, y + 4, goal_label, "start", 10)


def curves(x0, y0, w, h, title, ylabel, index, log_y, goal_lines):
    text(x0 + w / 2, y0 - 22, title, "middle", 13, "bold")
    sizes = sorted({p[0] for pts in shapes.values() for p in pts})
    values = [p[index] for pts in shapes.values() for p in pts] + [g for g, _ in goal_lines]
    lo, hi = min(values), max(values)
    if log_y:
        lo, hi = 10 ** math.floor(math.log10(lo)), 10 ** math.ceil(math.log10(hi))
        fy = lambda v: y0 + h - h * (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))
        ticks = [10 ** e for e in range(int(math.log10(lo)), int(math.log10(hi)) + 1)]
    else:
        ticks = nice_ticks(hi * 1.1)
        lo, hi = 0, ticks[-1]
        fy = lambda v: y0 + h - h * v / hi
    smin, smax = math.log10(min(sizes)), math.log10(max(sizes))
    fx = lambda s: x0 + w * ((math.log10(s) - smin) / (smax - smin) if smax > smin else 0.5)
    line(x0, y0 + h, x0 + w, y0 + h)
    line(x0, y0, x0, y0 + h)
    for t in ticks:
        line(x0 - 3, fy(t), x0, fy(t))
        text(x0 - 5, fy(t) + 4, "%g" % t, "end")
    for s in (5, 10, 20, 50):
        if min(sizes) * 0.9 <= s <= max(sizes) * 1.1:
            line(fx(s), y0 + h, fx(s), y0 + h + 3)
            text(fx(s), y0 + h + 14, "%g MB" % s, "middle", 10)
    text(x0 - 38, y0 + h / 2, ylabel, "middle", rotate=-90)
    for g, label in goal_lines:
        line(x0, fy(g), x0 + w, fy(g), "#444", 1, "4 3")
        text(x0 + w, fy(g) - 4, label, "end", 10)
    for i, (name, pts) in enumerate(shapes.items()):
        pts = sorted(pts)
        color = COLORS[i % len(COLORS)]
        path = " ".join("%s%.1f,%.1f" % ("M" if j == 0 else "L", fx(p[0]), fy(p[index])) for j, p in enumerate(pts))
        dash = ' stroke-dasharray="5 3"' if kinds[name] == "text" else ""
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"%s/>' % (path, color, dash))
        for p in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>' % (fx(p[0]), fy(p[index]), color))


bars(60, 50, 230, 300, "End to end, per stream" + (" (best run)" if best_runs else ""), streams, 250, "goal")
bars(350, 50, 280, 300, "In process, per phase (crates)", phases,
     bar_goals={"lex": 1000, "whole scan": 400, "lex bench": 1000})
curves(700, 50, 150, 300, "Shapes: MB/s", "MB/s (log)", 1, True, [(50, "code 50"), (400, "text 400")])
curves(910, 50, 150, 300, "bytes per byte", "memory / source byte", 2, False, [(12, "12")])
# Legend of the shapes.
for i, name in enumerate(shapes):
    x = 700 + (i % 4) * 95
    y = 385 + (i // 4) * 16
    dash = ' stroke-dasharray="5 3"' if kinds[name] == "text" else ""
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>'
               % (x, y - 4, x + 18, y - 4, COLORS[i % len(COLORS)], dash))
    text(x + 22, y, name, "start", 10)
out.append("</svg>")
open(a.output, "w").write("\n".join(out) + "\n")
print("wrote", a.output)
