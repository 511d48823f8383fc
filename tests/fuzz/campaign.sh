#!/usr/bin/env bash
# A long fuzzing campaign over all targets, then the line coverage of the
# product code that its corpus reaches.
#   tests/fuzz/campaign.sh SECONDS [JOBS]
# JOBS fuzzing processes (one per core by default) share the targets in turn,
# each running SECONDS. The corpora grow in KELVANE_FUZZ_WORK (by default
# build-fuzz/campaign), so that one campaign goes on from the last; what a
# process finds is kept in its findings/<target>/. Needs clang-14 and llvm-14
# (llvm-profdata-14, llvm-cov-14); builds build-fuzz and build-fuzz-cov.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:?usage: $0 SECONDS [JOBS]}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
targets=(list extract inject cli container)
cxx=${KELVANE_FUZZ_CXX:-clang++-14}
profdata=${KELVANE_LLVM_PROFDATA:-llvm-profdata-14}
llvm_cov=${KELVANE_LLVM_COV:-llvm-cov-14}
for tool in "$cxx" "$profdata" "$llvm_cov"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install clang-14 llvm-14)" >&2; exit 1; }
done

configure_and_build() {  # DIR OPTION
    mkdir -p "$1"
    if ! { cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TESTS=OFF -D"$2"=ON \
               -DCMAKE_CXX_COMPILER="$cxx" && cmake --build "$1" -j "$jobs"; } >"$1/campaign-build.log" 2>&1; then
        tail -n 40 "$1/campaign-build.log" >&2
        exit 1
    fi
}
echo "building the fuzz targets and their coverage build ..."
configure_and_build "$root/build-fuzz" KELVANE_FUZZ
configure_and_build "$root/build-fuzz-cov" KELVANE_FUZZ_COVERAGE

work=${KELVANE_FUZZ_WORK:-$root/build-fuzz/campaign}
mkdir -p "$work"
work=$(cd "$work" && pwd)
run="$work/run-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run/logs"
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=$run
export KELVANE_FUZZ_SCRATCH=$(mktemp -d "$scratch_base/kelvane-fuzz-campaign.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$KELVANE_FUZZ_SCRATCH"
}
trap cleanup EXIT

max_len() { [ "$1" = cli ] && echo 512 || echo 65536; }

echo "fuzzing for $seconds s with $jobs processes; logs in $run/logs"
slot_target=()
for ((i = 0; i < jobs; i++)); do
    t=${targets[$((i % ${#targets[@]}))]}
    mkdir -p "$work/corpus/$t" "$work/findings/$t"
    "$root/build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len "$t")" -dict="$here/kelvane.dict" -print_final_stats=1 \
        -artifact_prefix="$work/findings/$t/" "$work/corpus/$t" "$here/corpus/$t" \
        >"$run/logs/$t-$i.log" 2>&1 &
    pids+=($!)
    slot_target+=("$t")
done

failed=0
declare -A processes executions
for t in "${targets[@]}"; do processes[$t]=0; executions[$t]=0; done
for i in "${!pids[@]}"; do
    t=${slot_target[$i]}
    if ! wait "${pids[$i]}"; then
        failed=$((failed + 1))
        echo "fuzz_$t (process $i) ended with a finding: see $run/logs/$t-$i.log" >&2
    fi
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/logs/$t-$i.log")
    processes[$t]=$((processes[$t] + 1))
    executions[$t]=$((executions[$t] + ${n:-0}))
done
pids=()

echo
printf '%-12s %9s %14s %12s %16s\n' target processes executions "per second" "per process/s"
total=0
for t in "${targets[@]}"; do
    p=${processes[$t]}
    [ "$p" -eq 0 ] && continue
    e=${executions[$t]}
    total=$((total + e))
    printf '%-12s %9d %14d %12d %16d\n' "fuzz_$t" "$p" "$e" $((e / seconds)) $((e / seconds / p))
done
printf '%-12s %9d %14d %12d %16d\n' total "$jobs" "$total" $((total / seconds)) $((total / seconds / jobs))

echo
findings=$(find "$work/findings" -type f | wc -l)
echo "findings: $findings (in $work/findings)"
find "$work/findings" -type f | sed 's/^/  /'

# ---- Line coverage of the product code ------------------------------------------------
echo
echo "line coverage of the product code, replaying the seeds, the campaign's corpus and the kept findings:"
rm -rf "$run/coverage"
mkdir -p "$run/coverage"
objects=()
for t in "${targets[@]}"; do
    b="$root/build-fuzz-cov/tests/fuzz/fuzz_$t"
    objects+=(-object "$b")
    inputs=("$here/corpus/$t" "$work/corpus/$t")
    for f in "$here/regressions/$t"/*; do
        [ -f "$f" ] && [ "$(basename "$f")" != README.md ] && inputs+=("$f")
    done
    # An input that fails here was reported above (or is a kept regression
    # that this build does not have the fix of): the coverage is still told.
    LLVM_PROFILE_FILE="$run/coverage/$t-%p.profraw" "$b" "${inputs[@]}" 2>&1 | sed "s/^/  fuzz_$t: /" ||
        echo "  fuzz_$t: an input failed in the replay; the replay of fuzz_$t stopped there"
done
"$profdata" merge -sparse "$run/coverage/"*.profraw -o "$run/coverage/merged.profdata"
"$llvm_cov" report "${objects[@]:1}" -instr-profile="$run/coverage/merged.profdata" \
    -ignore-filename-regex='(^|/)(tests|usr)/' >"$run/coverage/report.txt"
cat "$run/coverage/report.txt"
echo
awk '/^TOTAL/ { print "line coverage of the product code: " $(NF-3) }' "$run/coverage/report.txt"

[ "$failed" -eq 0 ] && [ "$findings" -eq 0 ]
