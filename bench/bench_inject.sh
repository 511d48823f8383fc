#!/usr/bin/env bash
# Injection: 200 host files of mixed sizes into a new 2.88 MB image, timed
# against mformat + mcopy doing the same; a tree of 300 files in 40
# directories into a new 1.44 MB image, against mformat + mcopy -s; a blank 1.44 MB image, against dd
# writing the same bytes; and the write requests the program makes on the
# image per MB injected.
#   bash bench/bench_inject.sh [path/to/kelvane]
set -euo pipefail
export LC_ALL=${BENCH_LOCALE:-C}

here=$(dirname "$(realpath "$0")")
kelvane=$(realpath "${1:-build/kelvane}")
[ -x "$kelvane" ] || { echo "no program at $kelvane" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir dir

# Mixed sizes, the same on every run: mostly a few KB, every 25th file 60 KB
# more, so that some files need more than one run of clusters.
total=0
ideal_runs=0
cluster=1024
run_limit=$((65535 / cluster))
for i in $(seq 1 200); do
    size=$(( (i * 7919) % 17000 + 300 ))
    [ $((i % 25)) -eq 0 ] && size=$((size + 61440))
    head -c "$size" /dev/urandom >"dir/f$i.bin"
    total=$((total + size))
    clusters=$(( (size + cluster - 1) / cluster ))
    ideal_runs=$((ideal_runs + (clusters + run_limit - 1) / run_limit))
done
mb=$(awk -v t="$total" 'BEGIN { printf "%.2f", t / 1048576 }')
echo "Injecting 200 files, $total bytes ($mb MB), into a new 2.88 MB image"
echo

# ---- Times: each pair in one hyperfine run (lib.sh).
BENCH_WORK=$work
. "$here/lib.sh"
echo "mformat -C -f 2880 -i $work/NEW2.img :: && mcopy -i $work/NEW2.img $work/dir/* ::" >mtools.sh
# The blank image dd writes: the one kelvane makes, byte for byte (the serial
# number comes from SOURCE_DATE_EPOCH).
export SOURCE_DATE_EPOCH=1
"$kelvane" -i blank144.img -F144 </dev/null >/dev/null
have_mtools=1
command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1 || have_mtools=0
echo "times (ratio of medians of kelvane and the other command in one hyperfine run, $BENCH_REPEATS runs):"
if command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1; then
    compare "200 files into a new 2.88 MB image, against mformat + mcopy" at_most 0.8 20 \
        kelvane "rm -f $work/NEW.img" "$kelvane -i $work/NEW.img -F288 $work/dir/*" \
        "mformat + mcopy" "rm -f $work/NEW2.img" "bash $work/mtools.sh"
    echo "$kelvane -i $work/NEW3.img -F288 $work/dir/*" >expanded.sh
    compare "200 shell-expanded names, against the quoted wildcard" at_most 1.1 20 \
        "kelvane names" "rm -f $work/NEW3.img" "bash $work/expanded.sh" \
        "kelvane wildcard" "rm -f $work/NEW.img" "$kelvane -i $work/NEW.img -F288 $work/dir/*"
else
    echo "  (mtools not installed: no comparison with mformat + mcopy)"
fi
# A host tree of 300 files in 40 directories, one of 130 long-named files
# (more than 500 entries), as the tests build it.
mkdir -p tree/Tree/"Big Directory"
dirs=(tree/Tree)
for i in $(seq 1 38); do
    d="${dirs[$(( (i - 1) / 3 ))]}/Dir $i"
    mkdir "$d"
    dirs+=("$d")
done
for i in $(seq 0 129); do
    head -c $(( i * 13 % 700 )) /dev/urandom >"tree/Tree/Big Directory/file with a long name $(printf %03d "$i").dat"
done
for i in $(seq 0 169); do
    head -c $(( i * 97 % 5000 )) /dev/urandom >"${dirs[$(( i % ${#dirs[@]} ))]}/f$i.txt"
done
if [ "$have_mtools" = 1 ]; then
    echo "$kelvane -i $work/T.img -F144 --long-names --recursive $work/tree/Tree" >tree_kelvane.sh
    echo "mformat -C -f 1440 -i $work/T2.img :: && mcopy -s -i $work/T2.img $work/tree/Tree ::" >tree_mtools.sh
    compare "a 300-file tree into a new 1.44 MB image, against mformat + mcopy -s" at_most 0.5 10 \
        kelvane "rm -f $work/T.img" "bash $work/tree_kelvane.sh" \
        "mformat + mcopy -s" "rm -f $work/T2.img" "bash $work/tree_mtools.sh"
fi
compare "a blank 1.44 MB image, against dd writing the same bytes" at_most 1.0 100 \
    kelvane "rm -f $work/B.img" "$kelvane -i $work/B.img -F144" \
    "dd bs=32k" "rm -f $work/D.img" "dd if=$work/blank144.img of=$work/D.img bs=32768 status=none"
cmp -s blank144.img B.img && cmp -s blank144.img D.img || echo "  (the blank images differ: the comparison is void)"
echo

# Write requests on the image file, whatever descriptor it had at the time.
count_image_writes() {  # count_image_writes IMAGE COMMAND...
    local image=$1
    shift
    strace -f -qq -e trace=openat,open,creat,close,write,pwrite64,writev,pwritev -o trace.txt "$@" </dev/null >/dev/null 2>&1 || true
    awk -v img="$image" '
        {
            sub(/^[0-9]+ +/, "")
        }
        /^(openat|open|creat)\(/ {
            if (index($0, "\"" img "\"") && match($0, /= [0-9]+$/)) fd[substr($0, RSTART + 2)] = 1
            next
        }
        /^close\(/ { match($0, /\(([0-9]+)/); delete fd[substr($0, RSTART + 1, RLENGTH - 1)]; next }
        /^(write|pwrite64|writev|pwritev)\(/ {
            match($0, /\(([0-9]+)/)
            if (substr($0, RSTART + 1, RLENGTH - 1) in fd) n++
        }
        END { print n + 0 }
    ' trace.txt
}

if command -v strace >/dev/null 2>&1; then
    rm -f NEW.img
    writes=$(count_image_writes NEW.img "$kelvane" -i NEW.img -F288 'dir/*')
    # Besides the data runs: the one block of the blank image, two FAT
    # copies, the root directory and the fill from the end of the data to
    # the end of the volume, one gathered write (17408 is where the data
    # area of a 2.88 MB image starts).
    data_end=$(( 17408 + $(stat -c %s dir/* | awk -v c="$cluster" '{ n += int(($1 + c - 1) / c) * c } END { print n }') ))
    fill_writes=$(( data_end < 2949120 ? 1 : 0 ))
    ideal=$((ideal_runs + 1 + 2 + 1 + fill_writes))
    echo "kelvane write requests on the image: $writes ($(awk -v w="$writes" -v t="$total" 'BEGIN { printf "%.1f", w / (t / 1048576) }') per MB injected)"
    echo "target: one per run of up to $run_limit clusters: $ideal_runs data runs + 1 blank + 2 FAT + 1 root + $fill_writes fill = $ideal"
    echo "        (about $(awk -v t="$total" -v r="$ideal_runs" 'BEGIN { printf "%.1f", r / (t / 1048576) }') data writes per MB; at least 1048576 / 64512 = 16.3 per MB of large files)"
    if [ "$have_mtools" = 1 ]; then
        rm -f NEW2.img
        mformat -C -f 2880 -i NEW2.img ::
        mwrites=$(count_image_writes NEW2.img mcopy -i NEW2.img dir/* ::)
        echo "mcopy write requests on the image:   $mwrites ($(awk -v w="$mwrites" -v t="$total" 'BEGIN { printf "%.1f", w / (t / 1048576) }') per MB)"
    fi
else
    echo "strace not installed: write requests not counted"
fi
