#!/usr/bin/env bash
# How fast the list command goes through many images, how many read requests
# it makes per image and how much memory a long run takes, next to mdir.
#
#   bench/bench_list.sh [path/to/kelvane]      (default: build/kelvane)
#
# Needs mkfs.fat, mmd and mcopy to build the corpus (not timed), and mdir for
# the comparison. Uses hyperfine, strace and GNU time when they are installed.
set -euo pipefail

KELVANE=$(realpath "${1:-build/kelvane}")
IMAGES=200
SMALL=20
RUNS=10

for tool in mkfs.fat mmd mcopy mdir; do
    command -v "$tool" >/dev/null || { echo "bench_list: $tool is needed (Debian: dosfstools, mtools)" >&2; exit 2; }
done
[ -x "$KELVANE" ] || { echo "bench_list: no program at $KELVANE" >&2; exit 2; }

export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
CORPUS=$WORK/corpus
mkdir -p "$CORPUS" "$WORK/small" "$WORK/files"

# ---- The corpus: one template, a few files changed per image ------------------
echo "building $IMAGES images of 1.44 MB in $WORK ..."
template=$WORK/template.img
mkfs.fat -C "$template" 1440 >/dev/null
mmd -i "$template" ::/LEVEL1 ::/LEVEL1/LEVEL2 ::/LEVEL1/LEVEL2/LEVEL3 ::/DOCS ::/DOCS/OLD
n=0
for dir in / /LEVEL1 /LEVEL1/LEVEL2 /LEVEL1/LEVEL2/LEVEL3 /DOCS /DOCS/OLD; do
    files=()
    for i in $(seq 1 8); do
        n=$((n + 1))
        f=$WORK/files/FILE$n.DAT
        head -c $(( (n * 2654435761) % 20000 + 100 )) /dev/urandom > "$f"
        files+=("$f")
    done
    mcopy -i "$template" "${files[@]}" "::$dir/"
done
head -c 3000 /dev/urandom > "$WORK/files/VARIES.TXT"
mcopy -i "$template" "$WORK/files/VARIES.TXT" ::/LEVEL1/LEVEL2/
for i in $(seq -w 1 $IMAGES); do
    cp "$template" "$CORPUS/disk$i.img"
    head -c $((RANDOM % 5000 + 10)) /dev/urandom > "$WORK/files/VARIES.TXT"
    mcopy -o -i "$CORPUS/disk$i.img" "$WORK/files/VARIES.TXT" ::/LEVEL1/LEVEL2/
done
for i in $(seq -w 1 $SMALL); do ln "$CORPUS/disk$(printf "%03d" $((10#$i)))".img "$WORK/small/"; done
files_per_image=$("$KELVANE" -l "$template" | awk '/ bytes in / {print $4}')
dirs_per_image=$("$KELVANE" -l "$template" | grep -c '<REP>')
echo "each image: $files_per_image files in $dirs_per_image directories, three levels deep"
echo

# ---- Times ----------------------------------------------------------------------
# The batch is one process: timed without a shell around it where hyperfine
# can do that, since the shell would cost as much as the run itself.
batch="'$KELVANE' -l '$CORPUS/*.img' >/dev/null"
batch_direct="$KELVANE -l $CORPUS/*.img"
per_image="for f in '$CORPUS'/*.img; do '$KELVANE' -l \"\$f\" >/dev/null; done"
mdir_loop="for f in '$CORPUS'/*.img; do mdir -/ -i \"\$f\" :: >/dev/null; done"

# Mean seconds of a shell command line; with a second argument, of that
# command run without a shell (hyperfine only).
mean_seconds() {
    if command -v hyperfine >/dev/null; then
        if [ $# -gt 1 ]; then
            hyperfine -N --output=null --style none --warmup 1 --runs "$RUNS" --export-csv "$WORK/h.csv" "$2" >/dev/null 2>&1
        else
            hyperfine --style none --warmup 1 --runs "$RUNS" --export-csv "$WORK/h.csv" "$1" >/dev/null 2>&1
        fi
        awk -F, 'NR == 2 {print $2}' "$WORK/h.csv"
    else
        local start end
        start=$(date +%s%N)
        for _ in $(seq 1 "$RUNS"); do bash -c "$1"; done
        end=$(date +%s%N)
        awk -v d=$((end - start)) -v r="$RUNS" 'BEGIN {printf "%.6f\n", d / r / 1e9}'
    fi
}

timer=$(command -v hyperfine >/dev/null && echo hyperfine || echo "bash date")
echo "timing ($timer, mean of $RUNS runs) ..."
t_batch=$(mean_seconds "$batch" "$batch_direct")
t_each=$(mean_seconds "$per_image")
t_mdir=$(mean_seconds "$mdir_loop")

verdict() { if awk "BEGIN {exit !($1)}"; then echo "ok"; else echo "MISSED"; fi; }

echo
printf "%-44s %12s %14s   %s\n" "" "total s" "ms per image" "target"
printf "%-44s %12.3f %14.3f   %s\n" "kelvane -l 'corpus/*.img' (one run)" "$t_batch" \
    "$(awk -v t="$t_batch" -v n=$IMAGES 'BEGIN {print t * 1000 / n}')" \
    "at least 20x faster than the mdir loop: $(awk -v a="$t_mdir" -v b="$t_batch" 'BEGIN {printf "%.1fx", a / b}') $(verdict "$t_mdir >= 20 * $t_batch")"
printf "%-44s %12.3f %14.3f   %s\n" "kelvane -l IMAGE, once per image" "$t_each" \
    "$(awk -v t="$t_each" -v n=$IMAGES 'BEGIN {print t * 1000 / n}')" \
    "no slower than one mdir per image: $(verdict "$t_each <= $t_mdir")"
printf "%-44s %12.3f %14.3f\n" "mdir -/ -i IMAGE ::, once per image" "$t_mdir" \
    "$(awk -v t="$t_mdir" -v n=$IMAGES 'BEGIN {print t * 1000 / n}')"
echo

# ---- Read requests ------------------------------------------------------------------
if command -v strace >/dev/null; then
    strace -f -y -e trace=read,pread64 -o "$WORK/reads.txt" "$KELVANE" -l "$CORPUS/*.img" >/dev/null
    image_reads=$(grep -c '\.img>' "$WORK/reads.txt" || true)
    all_reads=$(grep -cE '^[0-9]+ +(read|pread64)\(' "$WORK/reads.txt" || true)
    strace -c -f -e trace=read,pread64 -o "$WORK/summary.txt" "$KELVANE" -l "$CORPUS/*.img" >/dev/null
    # Window, FAT, root directory, then one fill of the 32 KB cache per run
    # of subdirectory clusters that the walk cannot find in it: the
    # directories of the template lie in one window.
    expected=$((3 + 1))
    per=$(awk -v r="$image_reads" -v n=$IMAGES 'BEGIN {printf "%.2f", r / n}')
    echo "read requests on the images: $image_reads for $IMAGES images = $per per image" \
         "(all reads of the process: $all_reads)"
    echo "  target: window + FAT + root directory + one per 32 KB of subdirectory clusters = $expected per image:" \
         "$(verdict "$per == $expected")"
    echo "  strace -c over the batch run:"
    sed 's/^/    /' "$WORK/summary.txt"
else
    echo "read requests: strace is not installed"
fi
echo

# ---- Peak memory -------------------------------------------------------------------------
peak_kb() {
    local pattern=$1
    if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
        /usr/bin/time -v "$KELVANE" -l "$pattern" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'
    else
        # VmHWM of the process just before it ends, read by a watcher.
        "$KELVANE" -l "$pattern" >/dev/null &
        local pid=$! peak=0 v
        while kill -0 "$pid" 2>/dev/null; do
            v=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
            [ -n "$v" ] && peak=$v
        done
        wait "$pid" || true
        echo "$peak"
    fi
}
m_small=$(peak_kb "$WORK/small/*.img")
m_large=$(peak_kb "$CORPUS/*.img")
echo "peak resident memory of one run: $SMALL images ${m_small} KB, $IMAGES images ${m_large} KB"
echo "  target: the same for $SMALL and $IMAGES images (within 64 KB): $(verdict "$m_large - $m_small <= 64 && $m_small - $m_large <= 64")," \
     "under 8 MB: $(verdict "$m_large < 8192")"
