#!/usr/bin/env bash
# Builds the benchmark programs (a RelWithDebInfo build in build-bench/,
# or BUILD_DIR) and runs each with its quick settings, then prints one table
# of every ratio the programs printed, with its goal and whether it is met.
#
#   scripts/bench.sh                 every benchmark program
#   scripts/bench.sh keysearch alloc only these (bench_<name>)
#
# Quick settings: a short minimum time per Google Benchmark run and the
# smaller record counts the programs take from the environment; a setting
# already in the environment wins. Each program's whole output is kept in
# <build>/bench-logs/<name>.txt. A ratio below its goal is reported, it does
# not fail the script; a program that fails or crashes does (exit 1).
set -u
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
JOBS=${JOBS:-3}

# a compiler cache where there is one (bench builds are rebuilt often)
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null || exit 1

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for f in bench/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
targets=()
for n in "${names[@]}"; do targets+=("bench_$n"); done
# programs whose reference library is missing are not configured: skip them
available=()
for t in "${targets[@]}"; do
    if ninja -C "$BUILD_DIR" -t query "$t" >/dev/null 2>&1; then available+=("$t"); else
        echo "bench.sh: $t is not configured (its reference library is missing), skipped" >&2
    fi
done
[ ${#available[@]} -gt 0 ] || exit 1
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${available[@]}" || exit 1

# the quick settings, unless the caller set them
: "${KV_BENCH_RECORDS:=100000}"
: "${KV_BENCH_ROUNDS:=1}"
: "${KV_BENCH_QUICK:=1}"
: "${KV_BENCH_SEG_RECORDS:=20000}"
: "${KV_BENCH_SORT_SCALE:=1}"
: "${KV_BENCH_SCANS:=2000}"
: "${KV_BENCH_RANGES:=2000}"
: "${KV_BENCH_VAR_RECORDS:=5000}"
: "${KV_BENCH_READS:=5000}"
: "${MIN_TIME:=0.05}"
export KV_BENCH_RECORDS KV_BENCH_ROUNDS KV_BENCH_QUICK KV_BENCH_SEG_RECORDS KV_BENCH_SORT_SCALE \
    KV_BENCH_SCANS KV_BENCH_RANGES KV_BENCH_VAR_RECORDS KV_BENCH_READS

logs="$BUILD_DIR/bench-logs"
mkdir -p "$logs"
failed=0
for t in "${available[@]}"; do
    n=${t#bench_}
    echo "bench.sh: running $t" >&2
    if ! "$BUILD_DIR/bench/$t" --benchmark_min_time="$MIN_TIME" --benchmark_color=false \
        >"$logs/$n.txt" 2>&1; then
        echo "bench.sh: $t failed, see $logs/$n.txt" >&2
        failed=1
    fi
done

python3 - "$logs" "${available[@]}" <<'EOF'
import re
import sys

logs, programs = sys.argv[1], sys.argv[2:]
num = r"([0-9]+(?:\.[0-9]+)?)"
# "<what>: <ratio> (goal <= <g>)" and the same without the colon, and
# "<what>: <ratio>  goal <= <g>" and "ratio <r> (goal <=<g>, met)"
line_forms = [
    re.compile(r"^\s*(?P<what>.*?):?\s+" + num.replace("(", "(?P<r>", 1) +
               r"\s+\(?goal\s*(?P<op><=|>=)\s*" + num.replace("(", "(?P<g>", 1)),
    re.compile(r"^(?P<what>.*?)\bratio\s+" + num.replace("(", "(?P<r>", 1) +
               r"\s+\(goal\s*(?P<op><=|>=)\s*" + num.replace("(", "(?P<g>", 1)),
]
number = re.compile(r"^[<>]?=?[0-9]+(?:\.[0-9]+)?$")
rows = []
for prog in programs:
    name = prog[len("bench_"):]
    try:
        text = open(f"{logs}/{name}.txt", errors="replace").read().splitlines()
    except OSError:
        continue
    section = ""
    for line in text:
        line = re.sub(r"\x1b\[[0-9;]*m", "", line)   # the console report's colours
        if not line.strip():
            section = ""
            continue
        if line.startswith(("Benchmark", "-----", "BM_", "Run on", "CPU", "Load", "  L", "***")):
            continue
        row = None
        for form in line_forms:
            m = form.match(line)
            if m:
                what = m["what"].strip(" :")
                if what in ("", "ratio") and section:
                    what = section
                row = (what, float(m["r"]), m["op"], float(m["g"]))
                break
        if row is None:
            tokens = line.split()
            # a table row: <what> <ours> <ref> <ratio> <goal> met|MISSED ...
            mark = next((i for i, t in enumerate(tokens) if t in ("met", "MISSED")), -1)
            if mark >= 5 and all(number.match(t) for t in tokens[mark - 4:mark]):
                goal = tokens[mark - 1]
                op = goal[:2] if goal[:2] in ("<=", ">=") else ">="
                what = " ".join(tokens[:mark - 4])
                if section:
                    what = f"{section}: {what}"
                row = (what, float(tokens[mark - 2]), op, float(goal.lstrip("<>=")))
            elif line[:1].isupper() and "goal" not in line:
                section = line.strip().rstrip(":")
                if len(section) > 40:
                    section = section[:40].rstrip() + "..."
        if row:
            # a long name loses its middle: its end tells rows of one
            # section apart ("..., AES-128" and "..., AES-256")
            what = row[0] if len(row[0]) <= 72 else row[0][:36] + "..." + row[0][-33:]
            rows.append((name, what) + row[1:])

width = max([len(r[1]) for r in rows] + [10])
print()
print(f"{'bench':<18} {'ratio':<{width}} {'value':>8} {'goal':>8}  result")
missed = 0
for name, what, r, op, g in rows:
    met = r <= g if op == "<=" else r >= g
    missed += 0 if met else 1
    print(f"{name:<18} {what:<{width}} {r:8.3f} {op + format(g, 'g'):>8}  {'met' if met else 'MISSED'}")
print(f"\n{len(rows)} ratios, {len(rows) - missed} met, {missed} missed")
EOF
exit $failed
