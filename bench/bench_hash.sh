#!/usr/bin/env bash
# How fast a catalogue with digests is made: `-l --json --hash=sha256` over
# 200 images, which reads every file's clusters and writes nothing, against
# extracting the same images with -ox and hashing the tree with sha256sum.
#
#   bench/bench_hash.sh [path/to/kelvane]      (default: build/kelvane)
#
# Needs mkfs.fat, mcopy and mmd to build the images (not timed), sha256sum
# and hyperfine.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
kelvane=$(realpath "${1:-build/kelvane}")
for tool in mkfs.fat mmd mcopy sha256sum hyperfine; do
    command -v "$tool" >/dev/null || { echo "bench_hash: $tool is needed" >&2; exit 2; }
done
[ -x "$kelvane" ] || { echo "bench_hash: no program at $kelvane" >&2; exit 2; }

export MTOOLS_SKIP_CHECK=1 LC_ALL=${BENCH_LOCALE:-C} TZ=UTC
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench-hash.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 200 images of 1.44 MB, each some 700 KB in 24 files in 4 directories.
mkfs.fat -C template.img 1440 >/dev/null
mmd -i template.img ::/A ::/A/B ::/C
mkdir src batch
for i in $(seq 1 24); do head -c $(( (i * 2654435761) % 50000 + 1000 )) /dev/urandom >"src/F$i.DAT"; done
mcopy -i template.img src/F{1..6}.DAT ::/
mcopy -i template.img src/F{7..12}.DAT ::/A/
mcopy -i template.img src/F{13..18}.DAT ::/A/B/
mcopy -i template.img src/F{19..24}.DAT ::/C/
for i in $(seq -w 1 200); do
    cp template.img "batch/disk$i.img"
    head -c $((RANDOM % 5000 + 10)) /dev/urandom >src/V.DAT
    mcopy -o -i "batch/disk$i.img" src/V.DAT ::/V.DAT
done
echo "batch: 200 images of 1.44 MB, each 25 files in 4 directories"
echo

BENCH_WORK=$work
. "$here/lib.sh"
# Both sides as scripts, each run by sh: one shell each.
cat >catalogue.sh <<EOF
$kelvane -l --json --hash=sha256 '$work/batch/*.img' >/dev/null
EOF
cat >extract_and_hash.sh <<EOF
$kelvane -ox '$work/batch/*.img' $work/out/ >/dev/null && find $work/out -type f -exec sha256sum {} + >/dev/null
EOF

echo "times (ratio of medians of kelvane and the other commands in one hyperfine run, $BENCH_REPEATS runs):"
compare "200 images: -l --json --hash=sha256, against -ox then sha256sum" at_most 0.7 5 \
    "kelvane -l --json --hash" true "bash $work/catalogue.sh" \
    "extract and sha256sum" "rm -rf $work/out" "bash $work/extract_and_hash.sh"
