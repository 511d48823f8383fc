#!/usr/bin/env bash
# The fuzzing part of the test run: every input kept in tests/fuzz/regressions/
# is replayed, then every target is fuzzed for a while, all side by side.
# Any crash, hang, leak or undefined behaviour fails the run.
#   tests/fuzz/smoke.sh BUILD_DIR     (a build with -DKELVANE_FUZZ=ON)
# KELVANE_FUZZ_SECONDS sets the time of each target (60 by default). What a
# target found is kept in BUILD_DIR/fuzz-findings/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
seconds=${KELVANE_FUZZ_SECONDS:-60}
targets=(list extract inject cli container)

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-fuzz-smoke.XXXXXX")
# The targets write an image or more for every input: in memory where the
# host has a memory file system. Removed with the rest whatever happens.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=$work
export KELVANE_FUZZ_SCRATCH=$(mktemp -d "$scratch_base/kelvane-fuzz-scratch.XXXXXX")
trap 'rm -rf "$work" "$KELVANE_FUZZ_SCRATCH"' EXIT

# Options shared by the replay and the fuzzing: an input that runs for more
# than 10 seconds is a hang.
common=(-timeout=10 -rss_limit_mb=2048)
max_len() { [ "$1" = cli ] && echo 512 || echo 65536; }

binary() {
    local b="$build/tests/fuzz/fuzz_$1"
    [ -x "$b" ] || { echo "no fuzz target $b: configure $build with -DKELVANE_FUZZ=ON" >&2; exit 1; }
    echo "$b"
}

status=0

# ---- Replay of the kept findings ----------------------------------------------
for t in "${targets[@]}"; do
    dir="$here/regressions/$t"
    inputs=()
    for f in "$dir"/*; do
        [ -f "$f" ] && [ "$(basename "$f")" != README.md ] && inputs+=("$f")
    done
    [ ${#inputs[@]} -eq 0 ] && continue
    for f in "${inputs[@]}"; do
        if ! grep -q "^$(basename "$f")[: ]" "$dir/README.md"; then
            echo "regressions/$t/$(basename "$f") has no line in regressions/$t/README.md" >&2
            status=1
        fi
    done
    if "$(binary "$t")" "${common[@]}" "${inputs[@]}" >"$work/replay-$t.log" 2>&1; then
        echo "fuzz_$t: ${#inputs[@]} kept inputs replayed"
    else
        echo "fuzz_$t: a kept input fails again:" >&2
        tail -n 60 "$work/replay-$t.log" >&2
        status=1
    fi
done

# ---- A bounded run of each target -----------------------------------------------
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t/corpus" "$work/$t/findings"
    "$(binary "$t")" "${common[@]}" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
        -dict="$here/kelvane.dict" -print_final_stats=1 -artifact_prefix="$work/$t/findings/" \
        "$work/$t/corpus" "$here/corpus/$t" >"$work/$t/log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/log")
    printf 'fuzz_%-8s %s  %s executions in %s s, %s/s\n' "$t" "$result" "${runs:-?}" "$seconds" "${rate:-?}"
    if [ "$result" != ok ]; then
        mkdir -p "$build/fuzz-findings/$t"
        cp -f "$work/$t/findings/"* "$build/fuzz-findings/$t/" 2>/dev/null || true
        echo "---- fuzz_$t log (end); findings kept in $build/fuzz-findings/$t/" >&2
        tail -n 80 "$work/$t/log" >&2
    fi
done
exit "$status"
