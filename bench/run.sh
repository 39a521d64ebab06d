#!/usr/bin/env bash
# Builds the Release tree with the benchmarks and runs every bench_* binary. Benchmarks
# come in pairs named <case>/ours and <case>/baseline (or <case>_Ours, <case>_Baseline),
# measured in the same process; for each pair it prints our time, the baseline's and the
# ratio ours/baseline. A benchmark without its pair is printed alone.
# Arguments are passed to every benchmark binary (e.g. --benchmark_filter=Read); with
# --benchmark_repetitions=N each figure is the best of the N runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLORK_BUILD_TESTS=OFF -DLORK_BUILD_BENCH=ON >/dev/null
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no benchmarks found" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${JOBS:-1}"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for t in $targets; do
  bin="$build/bench/$t"
  echo "== $t"
  if ! "$bin" --benchmark_format=json --benchmark_out="$out/$t.json" --benchmark_out_format=json "$@" >/dev/null; then
    echo "   $t failed" >&2
    status=1
    continue
  fi
  python3 - "$out/$t.json" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
# a filter that matches nothing in this binary leaves no report
runs = [b for b in (json.loads(text)["benchmarks"] if text.strip() else []) if b.get("run_type", "iteration") == "iteration"]
if not runs:
    print("   (no benchmark matched)")
    sys.exit(0)
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
def ns(b): return b["real_time"] * scale[b.get("time_unit", "ns")]
def show(v):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if v >= f: return "%.3f %s" % (v / f, unit)
    return "%.1f ns" % v
def split(name):
    m = re.match(r"^(.*?)[/_](ours|baseline)(/.*)?$", name, re.I)
    if not m: return None, None
    return m.group(1) + (m.group(3) or ""), m.group(2).lower()
pairs = {}
for b in runs:
    case, role = split(b["name"])
    if case is not None:
        # the best of repeated runs: load on a shared machine only ever slows them down
        p = pairs.setdefault(case, {})
        p[role] = min(p.get(role, float("inf")), ns(b))
done = set()
print("   %-40s %14s %14s %8s" % ("benchmark", "ours", "baseline", "ratio"))
for b in runs:
    case, role = split(b["name"])
    if case is not None and len(pairs[case]) == 2:
        if case in done: continue
        o, r = pairs[case]["ours"], pairs[case]["baseline"]
        print("   %-40s %14s %14s %7.2fx" % (case, show(o), show(r), o / r))
        done.add(case)
    else:
        print("   %-40s %14s %14s %8s" % (b["name"], show(ns(b)), "-", "-"))
PY
done
exit $status
