#!/usr/bin/env bash
# Extraction speed: kelvane -ox of a full 2.88 MB image of about 200 files in
# nested directories into a new directory, against cp -r of the extracted tree
# (the floor: the cost of making the files at all), mcopy -s -n and 7zz x; a
# batch of 200 images extracted into a tree that already holds their files,
# against loops of 7zz x and mcopy; then the requests kelvane makes per MB.
#
# Usage: bench/bench_extract.sh [path/to/kelvane]   (default build/kelvane)
set -euo pipefail

here=$(dirname "$(realpath "$0")")
kelvane=$(realpath "${1:-build/kelvane}")
[ -x "$kelvane" ] || { echo "no kelvane binary at $kelvane" >&2; exit 1; }
for tool in mkfs.fat mcopy mmd hyperfine; do
    command -v "$tool" >/dev/null || { echo "$tool is needed to build the image" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=${BENCH_LOCALE:-C} TZ=UTC

# ---- The image: 2.88 MB, full, ~200 files of mixed sizes in nested directories.
mkfs.fat -C img 2880 >/dev/null
RANDOM=2880  # the same tree on every run
dirs=()
for a in 1 2 3 4 5; do
    mmd -i img "::/DIR$a"
    dirs+=("DIR$a")
    for b in 1 2 3; do
        mmd -i img "::/DIR$a/SUB$b"
        dirs+=("DIR$a/SUB$b")
    done
    mmd -i img "::/DIR$a/SUB1/DEEP"
    dirs+=("DIR$a/SUB1/DEEP")
done
mkdir src
n=0
for d in "" "${dirs[@]}"; do
    mkdir -p "src/$d"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        n=$((n + 1))
        case $((RANDOM % 10)) in
            0 | 1) size=$((RANDOM % 1024)) ;;              # below one cluster
            2 | 3 | 4 | 5) size=$((1024 + RANDOM % 7168)) ;; # a few clusters
            6 | 7 | 8) size=$((8192 + RANDOM % 16384)) ;;    # 8 to 24 KB
            *) size=$((32768 + RANDOM % 32768)) ;;          # 32 to 64 KB
        esac
        head -c "$size" /dev/urandom >"src/$d/F$(printf %03d $n).DAT"
    done
done
# Fill the image in the order of the tree, so that every file lies in one
# piece; stop at the first file that no longer fits, then fill what is left.
files=0
while IFS= read -r f; do
    rel=${f#src/}
    if ! mcopy -i img "$f" "::/$rel" 2>/dev/null; then
        mdel -i img "::/$rel" 2>/dev/null || true
        break
    fi
    files=$((files + 1))
done < <(find src -type f | sort)
free=$(mdir -i img :: | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print; exit }')
if [ "${free:-0}" -gt 0 ]; then
    head -c "$free" /dev/urandom >src/LAST.DAT
    mcopy -i img src/LAST.DAT ::/LAST.DAT && files=$((files + 1))
fi

mkdir out
"$kelvane" -ox img out/ >/dev/null
extracted=$(find out -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "image: 2.88 MB, $files files in $((${#dirs[@]} + 1)) directories, $extracted bytes extracted"
echo

# ---- The batch: 200 images of 1.44 MB, each a tree of 24 files in three
# directories; one file differs from image to image.
mkfs.fat -C batch.img 1440 >/dev/null
mmd -i batch.img ::/DOCS ::/DOCS/OLD ::/DATA
mkdir bsrc
n=0
for d in / /DOCS /DOCS/OLD /DATA; do
    for i in 1 2 3 4 5 6; do
        n=$((n + 1))
        head -c $(( (n * 7919) % 40000 + 100 )) /dev/urandom >"bsrc/B$n.DAT"
        mcopy -i batch.img "bsrc/B$n.DAT" "::$d/"
    done
done
mkdir batch
for i in $(seq -w 1 200); do
    cp batch.img "batch/disk$i.img"
    head -c $((RANDOM % 5000 + 10)) /dev/urandom >bsrc/B1.DAT
    mcopy -o -i "batch/disk$i.img" bsrc/B1.DAT ::/B1.DAT
done
echo "batch: 200 images of 1.44 MB, each 24 files in 4 directories"
echo

# ---- Times: kelvane against each other tool inside one hyperfine run.
BENCH_WORK=$work
. "$here/lib.sh"
cat >loop_7zz.sh <<EOF
for f in $work/batch/*.img; do 7zz x -y -bso0 -bsp0 -o$work/bz "\$f" >/dev/null || exit 1; done
EOF
cat >loop_mcopy.sh <<EOF
for f in $work/batch/*.img; do mcopy -s -n -i "\$f" '::*' $work/bm/ || exit 1; done
EOF
mkdir bk bz bm
have7=0
command -v 7zz >/dev/null && have7=1

echo "times (ratio of medians of kelvane and the other tool in one hyperfine run, $BENCH_REPEATS runs):"
compare "one image into a new directory, against cp -r of its tree" at_most 0.9 15 \
    kelvane "bash -c 'rm -rf $work/k && mkdir $work/k'" "$kelvane -ox $work/img $work/k/" \
    "cp -r" "rm -rf $work/c" "cp -r $work/out $work/c"
compare "one image into a new directory, against mcopy -s -n" at_most 1 15 \
    kelvane "bash -c 'rm -rf $work/k && mkdir $work/k'" "$kelvane -ox $work/img $work/k/" \
    mcopy "bash -c 'rm -rf $work/m && mkdir $work/m'" "mcopy -s -n -i $work/img ::* $work/m"
if [ $have7 = 1 ]; then
    compare "one image into a new directory, against 7zz x" at_most 1 15 \
        kelvane "bash -c 'rm -rf $work/k && mkdir $work/k'" "$kelvane -ox $work/img $work/k/" \
        7zz "rm -rf $work/z" "7zz x -y -bso0 -bsp0 $work/img -o$work/z"
    compare "200 images into a tree that holds their files, against a 7zz x loop" at_most 0.5 5 \
        kelvane true "$kelvane -ox $work/batch/*.img $work/bk/" \
        "7zz x loop" true "bash $work/loop_7zz.sh"
    compare "200 images into a tree that holds their files, against one 7zz x" at_most 0.95 5 \
        kelvane true "$kelvane -ox $work/batch/*.img $work/bk/" \
        "7zz x" true "7zz x -y -bso0 -bsp0 -o$work/bz $work/batch/*.img"
else
    echo "  (7zz not installed: no comparisons with 7-Zip)"
fi
compare "200 images into a tree that holds their files, against mcopy" at_most 0.8 5 \
    kelvane true "$kelvane -ox $work/batch/*.img $work/bk/" \
    "mcopy loop" true "bash $work/loop_mcopy.sh"
echo

# ---- Requests.
if command -v strace >/dev/null; then
    calls() {  # syscall name, strace -c output file
        awk -v s="$1" '$NF == s { print $4; found = 1 } END { if (!found) print 0 }' "$2"
    }
    count_requests() {  # label, command...
        local label=$1
        shift
        rm -rf "$work/s" && mkdir "$work/s"
        # Reads at an offset (pread64) are reads too.
        strace -c -f -e trace=read,pread64,write,copy_file_range -o "$work/st.txt" "$@" >/dev/null 2>&1
        echo "$label $(($(calls read "$work/st.txt") + $(calls pread64 "$work/st.txt"))) $(calls write "$work/st.txt")" \
            "$(calls copy_file_range "$work/st.txt")"
    }
    # What the process costs before it touches an image (loader, libraries).
    read -r _ base_r base_w _ < <(count_requests base "$kelvane" --version)
    read -r _ k_r k_w k_c < <(count_requests kelvane "$kelvane" -ox "$work/img" "$work/s/")
    read -r _ m_r m_w _ < <(count_requests mcopy mcopy -s -n -i "$work/img" "::*" "$work/s")
    z_r=- z_w=-
    if [ $have7 = 1 ]; then
        read -r _ z_r z_w _ < <(count_requests 7zz 7zz x -y "$work/img" "-o$work/s/z")
    fi
    mb=$(awk -v b="$extracted" 'BEGIN { print b / 1048576 }')
    per_mb() { awk -v n="$1" -v mb="$mb" 'BEGIN { if (n == "-") print "-"; else printf "%.1f", n / mb }'; }
    own_r=$((k_r - base_r))
    own_w=$((k_w - base_w))
    echo "requests (strace -c -f: read and pread64, write and, for kelvane, copy_file_range calls), per MB extracted:"
    printf '  %-30s reads %7s  writes %7s  copies %6s   (%s reads, %s writes, %s copies; start-up alone: %s, %s)\n' \
        "kelvane -ox" "$(per_mb "$own_r")" "$(per_mb "$own_w")" "$(per_mb "$k_c")" "$own_r" "$own_w" "$k_c" \
        "$base_r" "$base_w"
    printf '  %-30s reads %7s  writes %7s\n' "mcopy -s -n" "$(per_mb "$m_r")" "$(per_mb "$m_w")"
    printf '  %-30s reads %7s  writes %7s\n' "7zz x" "$(per_mb "$z_r")" "$(per_mb "$z_w")"
    # Where the kernel copies, file data costs one copy per run of clusters
    # (every file of the tree lies in one piece) and no read; the reads left
    # are the boot sector's window, the root directory and the directories.
    # Where it cannot, the pool reads each run, and a file below 32 KB costs a
    # read of its own unless the file before it was read into the same window.
    per32k=$(awk -v r="$((own_r + k_c))" -v b="$extracted" 'BEGIN { printf "%.2f", r / (b / 32768) }')
    echo "  kelvane reads and copies per 32 KB of the tree's data (directories included): $per32k"
    # The target's own measure: one file stored in one piece, filling an image.
    mkfs.fat -C img1 2880 >/dev/null
    free=$(mdir -i img1 :: | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print; exit }')
    head -c "$free" /dev/urandom >ONE.DAT
    mcopy -i img1 ONE.DAT ::/ONE.DAT
    read -r _ one_r _ one_c < <(count_requests one "$kelvane" -ox "$work/img1" "$work/s/")
    one=$((one_r - base_r + one_c))
    one32k=$(awk -v r="$one" -v b="$free" 'BEGIN { printf "%.3f", r / (b / 32768) }')
    echo "  kelvane reads and copies per 32 KB of contiguous file data (one file of $free bytes: $one requests): $one32k" \
        "  target: at most 1: $(awk -v x="$one32k" 'BEGIN { print (x <= 1) ? "met" : "NOT met" }')"
else
    echo "requests: strace not installed"
fi
