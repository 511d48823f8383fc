#!/usr/bin/env bash
# Injection: 200 host files of mixed sizes into a new 2.88 MB image, timed
# against mformat + mcopy doing the same, and the write requests the program
# makes on the image per MB injected.
#   bash bench/bench_inject.sh [path/to/kelvane]
set -euo pipefail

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

kelvane_cmd="rm -f NEW.img && '$kelvane' -i NEW.img -F288 'dir/*' </dev/null >/dev/null"
mtools_cmd="rm -f NEW2.img && mformat -C -f 2880 -i NEW2.img :: && mcopy -i NEW2.img dir/* ::"
have_mtools=1
command -v mformat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1 || have_mtools=0

if command -v hyperfine >/dev/null 2>&1; then
    args=(--warmup 2 --runs 20 --shell=bash)
    if [ "$have_mtools" = 1 ]; then
        hyperfine "${args[@]}" -n kelvane "$kelvane_cmd" -n "mformat + mcopy" "$mtools_cmd"
    else
        hyperfine "${args[@]}" -n kelvane "$kelvane_cmd"
    fi
else
    TIMEFORMAT='%3R s'
    echo -n "kelvane -i NEW.img -F288 'dir/*':  "
    time bash -c "$kelvane_cmd"
    if [ "$have_mtools" = 1 ]; then
        echo -n "mformat + mcopy:                    "
        time bash -c "$mtools_cmd"
    fi
fi
echo "target: faster than mformat + mcopy"
echo

# Write requests on the image file, whatever descriptor it had at the time.
count_image_writes() {  # count_image_writes IMAGE COMMAND...
    local image=$1
    shift
    strace -f -qq -e trace=openat,open,creat,close,write,pwrite64,writev -o trace.txt "$@" </dev/null >/dev/null 2>&1 || true
    awk -v img="$image" '
        {
            sub(/^[0-9]+ +/, "")
        }
        /^(openat|open|creat)\(/ {
            if (index($0, "\"" img "\"") && match($0, /= [0-9]+$/)) fd[substr($0, RSTART + 2)] = 1
            next
        }
        /^close\(/ { match($0, /\(([0-9]+)/); delete fd[substr($0, RSTART + 1, RLENGTH - 1)]; next }
        /^(write|pwrite64|writev)\(/ {
            match($0, /\(([0-9]+)/)
            if (substr($0, RSTART + 1, RLENGTH - 1) in fd) n++
        }
        END { print n + 0 }
    ' trace.txt
}

if command -v strace >/dev/null 2>&1; then
    rm -f NEW.img
    writes=$(count_image_writes NEW.img "$kelvane" -i NEW.img -F288 'dir/*')
    # Besides the data runs: the five blocks of the blank image, two FAT
    # copies, the root directory and the fill in blocks of 32 KB from the end
    # of the data (17408 is where the data area of a 2.88 MB image starts).
    data_end=$(( 17408 + $(stat -c %s dir/* | awk -v c="$cluster" '{ n += int(($1 + c - 1) / c) * c } END { print n }') ))
    fill_writes=$(( (2949120 - data_end + 32767) / 32768 ))
    ideal=$((ideal_runs + 5 + 2 + 1 + fill_writes))
    echo "kelvane write requests on the image: $writes ($(awk -v w="$writes" -v t="$total" 'BEGIN { printf "%.1f", w / (t / 1048576) }') per MB injected)"
    echo "target: one per run of up to $run_limit clusters: $ideal_runs data runs + 5 blank + 2 FAT + 1 root + $fill_writes fill = $ideal"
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
