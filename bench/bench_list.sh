#!/usr/bin/env bash
# How fast the list command lists one image in a process of its own and goes
# through batches of 20, 200 and 2,000 images, next to mdir; how many read
# requests it makes per image and how much memory a long run takes.
#
#   bench/bench_list.sh [path/to/kelvane]      (default: build/kelvane)
#
# Needs mkfs.fat, mmd and mcopy to build the corpus (not timed), mdir and
# hyperfine for the comparison. Uses strace and GNU time when they are
# installed.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
KELVANE=$(realpath "${1:-build/kelvane}")
IMAGES=200
SMALL=20
LARGE=2000

for tool in mkfs.fat mmd mcopy mdir hyperfine; do
    command -v "$tool" >/dev/null || { echo "bench_list: $tool is needed (Debian: dosfstools, mtools)" >&2; exit 2; }
done
[ -x "$KELVANE" ] || { echo "bench_list: no program at $KELVANE" >&2; exit 2; }

export MTOOLS_SKIP_CHECK=1 LC_ALL=${BENCH_LOCALE:-C} TZ=UTC
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
CORPUS=$WORK/corpus
mkdir -p "$CORPUS" "$WORK/small" "$WORK/large" "$WORK/files"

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
# The large batch: each of the images under ten names (hard links), so that
# the run goes through 2,000 image files without 2.9 GB of them on the disk.
for copy in $(seq 0 9); do
    for f in "$CORPUS"/*.img; do
        b=$(basename "$f" .img)
        ln "$f" "$WORK/large/${b}_$copy.img"
    done
done
files_per_image=$("$KELVANE" -l "$template" | awk '/ bytes in / {print $4}')
dirs_per_image=$("$KELVANE" -l "$template" | grep -c '<REP>')
echo "each image: $files_per_image files in $dirs_per_image directories, three levels deep"
echo

# ---- Times ----------------------------------------------------------------------
# Each pair in one hyperfine run (lib.sh). The batch is one process, run
# without a shell around it; a loop of mdir runs in a bash script, as a user
# would run it.
BENCH_WORK=$WORK
. "$here/lib.sh"
verdict() { if awk "BEGIN {exit !($1)}"; then echo "ok"; else echo "MISSED"; fi; }
for set in small:$SMALL corpus:$IMAGES large:$LARGE; do
    dir=${set%%:*}
    echo "for f in $WORK/$dir/*.img; do mdir -/ -i \"\$f\" :: >/dev/null || exit 1; done" >"$WORK/mdir_$dir.sh"
done
one=$CORPUS/disk001.img

echo "times (ratio of medians of kelvane and mdir in one hyperfine run, $BENCH_REPEATS runs):"
compare "one image, each in its own process" at_most 0.55 300 \
    "kelvane -l" true "$KELVANE -l $one" "mdir -/" true "mdir -/ -i $one ::"
# The floor of the row above: a program that does nothing. Most of a
# single listing is the start of a process, the same for every program.
compare "the floor of one image: /bin/true, against mdir -/" at_most 0.55 300 \
    "true" true "/bin/true" "mdir -/" true "mdir -/ -i $one ::"
compare "a batch of $SMALL images in one run, against a loop of mdir" faster_by 25 30 \
    "kelvane -l" true "$KELVANE -l $WORK/small/*.img" "mdir loop" true "bash $WORK/mdir_small.sh"
# The floor of the row above: a program that does nothing, started the same
# way (under sh, as the loop needs a shell on its side). Where even it falls
# short of the target, no program meets it on this machine.
compare "the floor of the batch of $SMALL: /bin/true, against the same loop" faster_by 25 30 \
    "true" true "/bin/true" "mdir loop" true "bash $WORK/mdir_small.sh"
compare "a batch of $IMAGES images in one run, against a loop of mdir" faster_by 40 30 \
    "kelvane -l" true "$KELVANE -l $CORPUS/*.img" "mdir loop" true "bash $WORK/mdir_corpus.sh"
compare "a batch of $LARGE images in one run, against a loop of mdir" faster_by 45 3 \
    "kelvane -l" true "$KELVANE -l $WORK/large/*.img" "mdir loop" true "bash $WORK/mdir_large.sh"
# The same 2,000 names with one image in ten an ImageDisk or Teledisk file
# (written by dsktrans), decoded in memory, against the raw images. A raw
# image is listed from a few small reads; a container is read whole in one
# request and decoded (Teledisk's check value over every sector, eight bytes
# a step, takes a third of it) into buffers a batch reuses, so the ratio is
# a few times the raw run's few milliseconds.
if command -v dsktrans >/dev/null; then
    mkdir -p "$WORK/mixed"
    for f in "$WORK"/large/*.img; do ln "$f" "$WORK/mixed/"; done
    for i in $(seq 1 10 $IMAGES); do
        b=disk$(printf "%03d" "$i")
        type=imd
        [ $(((i / 10) % 2)) -eq 1 ] && type=tele
        dsktrans -itype raw -otype $type "$CORPUS/$b.img" "$WORK/$b.$type" >/dev/null 2>&1
        for copy in $(seq 0 9); do ln -f "$WORK/$b.$type" "$WORK/mixed/${b}_$copy.img"; done
    done
    compare "$LARGE images of which one in ten ImageDisk or Teledisk, against the same raw" at_most 10 3 \
        "kelvane -l mixed" true "$KELVANE -l $WORK/mixed/*.img" "kelvane -l raw" true "$KELVANE -l $WORK/large/*.img"
else
    echo "  containers: dsktrans is not installed (Debian: libdsk-utils)"
fi
echo

# ---- Read requests ------------------------------------------------------------------
if command -v strace >/dev/null; then
    strace -f -y -e trace=read,pread64 -o "$WORK/reads.txt" "$KELVANE" -l "$CORPUS/*.img" >/dev/null
    image_reads=$(grep -c '\.img>' "$WORK/reads.txt" || true)
    all_reads=$(grep -cE '^[0-9]+ +(read|pread64)\(' "$WORK/reads.txt" || true)
    strace -c -f -e trace=read,pread64 -o "$WORK/summary.txt" "$KELVANE" -l "$CORPUS/*.img" >/dev/null
    # The first read (which holds the FAT, the root directory and the
    # first 4 KB of the data area of a 1.44 MB volume), then one fill of
    # the read cache per run of subdirectory clusters that the walk cannot
    # find in it: the directories of the template lie in those 4 KB.
    expected=1
    per=$(awk -v r="$image_reads" -v n=$IMAGES 'BEGIN {printf "%.2f", r / n}')
    echo "read requests on the images: $image_reads for $IMAGES images = $per per image" \
         "(all reads of the process: $all_reads)"
    echo "  target: the first read + one per fill of subdirectory clusters = $expected per image:" \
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
# The figure of one run wanders by some 100 KB (pages of the shared
# libraries counted or not): the least of five runs is taken.
least_peak_kb() {
    local least="" v
    for _ in 1 2 3 4 5; do
        v=$(peak_kb "$1")
        if [ -z "$least" ] || [ "$v" -lt "$least" ]; then least=$v; fi
    done
    echo "$least"
}
m_small=$(least_peak_kb "$WORK/small/*.img")
m_corpus=$(least_peak_kb "$CORPUS/*.img")
m_large=$(least_peak_kb "$WORK/large/*.img")
# 20,000 names of one image, for the memory the list of names takes.
HUGE=20000
mkdir -p "$WORK/huge"
for i in $(seq 1 $HUGE); do ln "$template" "$WORK/huge/image$i.img"; done
m_huge=$(least_peak_kb "$WORK/huge/*.img")
rm -rf "$WORK/huge"
per_image=$(( (m_huge - m_large) * 1024 / (HUGE - LARGE) ))
echo "peak resident memory of one run (least of five): $SMALL images ${m_small} KB, $IMAGES images ${m_corpus} KB, $LARGE images ${m_large} KB, $HUGE images ${m_huge} KB ($per_image bytes more per image)"
echo "  target: under 4 MB for $HUGE images: $(verdict "$m_huge < 4096"), under 100 bytes more per image: $(verdict "$per_image < 100")"
bench_row "peak memory, $HUGE images" "${m_huge} KB" "$per_image B/image" "< 4096 KB ($(verdict "$m_huge < 4096"))"
# The list of image names grows with the batch: 20 and 200 images take the
# same, 2,000 a few hundred KB more.
echo "  target: the same for $SMALL and $IMAGES images (within 64 KB): $(verdict "$m_corpus - $m_small <= 64 && $m_small - $m_corpus <= 64")," \
     "under 4 MB for $LARGE images: $(verdict "$m_large < 4096")"
