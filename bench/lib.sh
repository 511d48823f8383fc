# Shared by the bench scripts (sourced, not run): timing kelvane against
# another command inside one hyperfine run, so that a change in the machine's
# load between two separate runs cannot flip a verdict.
#
# Each comparison is one hyperfine invocation with both commands, repeated
# three times; a repetition's ratio is the ratio of the two medians. The
# verdict is taken on the median of the three ratios, and their spread
# (lowest and highest) is printed beside it.

command -v hyperfine >/dev/null || { echo "hyperfine is needed for the timings (Debian: hyperfine)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to read hyperfine's results" >&2; exit 2; }

BENCH_REPEATS=${BENCH_REPEATS:-3}
# The script sets BENCH_WORK to its own scratch directory before it compares.
bench_json() { echo "${BENCH_WORK:?BENCH_WORK is not set}/hyperfine.json"; }

# The medians of both commands of the last run, in seconds.
bench_medians() {
    python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"]
print("%.9f %.9f" % (r[0]["median"], r[1]["median"]))' "$(bench_json)"
}

# Each comparison also goes as one row (label, ratio, spread, target) into
# the file BENCH_TABLE names, when it names one: ./build.sh bench prints them
# as one table at the end.
bench_row() {  # bench_row LABEL RATIO SPREAD TARGET
    [ -n "${BENCH_TABLE:-}" ] && printf '%s|%s|%s|%s|%s\n' "${LC_ALL:-}" "$1" "$2" "$3" "$4" >>"$BENCH_TABLE"
    return 0
}

# A command that needs a shell (a script run with bash) makes both commands
# of a comparison run under sh, so that each side pays for one shell: the
# script is run by sh itself, a single program by sh -c.
shell_form() {  # shell_form COMMAND
    case $1 in
        "bash "*) echo "sh ${1#bash }" ;;
        # A wildcard stays the program's to expand, as without the shell.
        *) echo "sh -c '$(sed 's/\([^ ]*[*?][^ ]*\)/"\1"/g' <<<"$1")'" ;;
    esac
}

# compare LABEL KIND TARGET RUNS NAME1 PREPARE1 COMMAND1 NAME2 PREPARE2 COMMAND2
#   KIND at_most:   the first command's median over the second's is TARGET or less
#   KIND faster_by: the second's median over the first's is TARGET or more
# Commands run without a shell (hyperfine -N): a loop or a pipeline goes into
# a script run with bash. PREPARE is run before each timing run ("true" for
# nothing); it needs "bash -c '...'" for shell syntax too.
compare() {
    local label=$1 kind=$2 target=$3 runs=$4 name1=$5 prep1=$6 cmd1=$7 name2=$8 prep2=$9 cmd2=${10}
    local ratios=() details=() m1 m2 rep
    case "$cmd1 $cmd2" in
        *"bash "*)
            cmd1=$(shell_form "$cmd1")
            cmd2=$(shell_form "$cmd2")
            ;;
    esac
    for rep in $(seq "$BENCH_REPEATS"); do
        if ! hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$(bench_json)" \
            --prepare "$prep1" -n "$name1" "$cmd1" --prepare "$prep2" -n "$name2" "$cmd2" >/dev/null 2>&1; then
            echo "  $label: hyperfine failed; the commands were:" >&2
            echo "    $cmd1" >&2
            echo "    $cmd2" >&2
            return 1
        fi
        read -r m1 m2 < <(bench_medians)
        if [ "$kind" = at_most ]; then
            ratios+=("$(awk -v a="$m1" -v b="$m2" 'BEGIN { printf "%.3f", a / b }')")
        else
            ratios+=("$(awk -v a="$m1" -v b="$m2" 'BEGIN { printf "%.1f", b / a }')")
        fi
        details+=("$(awk -v a="$m1" -v b="$m2" 'BEGIN { printf "%.2f/%.2f", a * 1000, b * 1000 }')")
    done
    local sorted median low high verdict
    sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
    low=$(head -n 1 <<<"$sorted")
    high=$(tail -n 1 <<<"$sorted")
    median=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' <<<"$sorted")
    if [ "$kind" = at_most ]; then
        verdict=$(awk -v r="$median" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "NOT met" }')
        printf '  %-58s %6s  (spread %s..%s)  target <= %s: %s\n' "$label" "$median" "$low" "$high" "$target" "$verdict"
        bench_row "$label" "$median" "$low..$high" "<= $target ($verdict)"
    else
        verdict=$(awk -v r="$median" -v t="$target" 'BEGIN { print (r >= t) ? "met" : "NOT met" }')
        printf '  %-58s %5sx  (spread %s..%s)  target >= %sx: %s\n' "$label" "$median" "$low" "$high" "$target" "$verdict"
        bench_row "$label" "${median}x" "$low..$high" ">= ${target}x ($verdict)"
    fi
    printf '  %-58s medians in ms (%s / %s): %s\n' "" "$name1" "$name2" "${details[*]}"
}
