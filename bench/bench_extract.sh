#!/usr/bin/env bash
# Extraction speed: kelvane -ox of a full 2.88 MB image of about 200 files in
# nested directories, against mcopy -s -n, 7zz x, and cp -r of the extracted
# tree (the floor: the cost of making the files at all); then the read and
# write requests kelvane makes per MB extracted.
#
# Usage: bench/bench_extract.sh [path/to/kelvane]   (default build/kelvane)
set -euo pipefail

kelvane=$(realpath "${1:-build/kelvane}")
[ -x "$kelvane" ] || { echo "no kelvane binary at $kelvane" >&2; exit 1; }
for tool in mkfs.fat mcopy mmd; do
    command -v "$tool" >/dev/null || { echo "$tool is needed to build the image" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC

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

# ---- Times.
runs=30
declare -A mean
if command -v hyperfine >/dev/null; then
    bench() {  # name, prepare, command
        hyperfine --style none --warmup 3 --runs "$runs" --prepare "$2" --export-json "$work/h.json" "$3" \
            >/dev/null 2>&1
        mean[$1]=$(python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["mean"]*1000))' \
            "$work/h.json")
    }
    timer="hyperfine, $runs runs after 3 warm-up runs"
else
    bench() {
        local total=0 start end
        for _ in $(seq "$runs"); do
            sh -c "$2"
            start=$(date +%s%N)
            sh -c "$3" >/dev/null 2>&1
            end=$(date +%s%N)
            total=$((total + end - start))
        done
        mean[$1]=$(awk -v t="$total" -v r="$runs" 'BEGIN { printf "%.2f", t / r / 1e6 }')
    }
    timer="bash timing, mean of $runs runs"
fi

bench kelvane "rm -rf $work/k && mkdir $work/k" "$kelvane -ox $work/img $work/k/"
bench mcopy "rm -rf $work/m && mkdir $work/m" "mcopy -s -n -i $work/img ::* $work/m"
have7=0
if command -v 7zz >/dev/null; then
    have7=1
    bench 7zz "rm -rf $work/z" "7zz x -y $work/img -o$work/z"
fi
bench cp "rm -rf $work/c" "cp -r $work/out $work/c"

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 < b + 0) ? "met" : "NOT met" }'; }
echo "times ($timer), ms:"
printf '  %-30s %8s\n' "kelvane -ox" "${mean[kelvane]}"
printf '  %-30s %8s   target: kelvane faster: %s\n' "mcopy -s -n" "${mean[mcopy]}" \
    "$(verdict "${mean[kelvane]}" "${mean[mcopy]}")"
if [ $have7 = 1 ]; then
    printf '  %-30s %8s   target: kelvane faster: %s\n' "7zz x" "${mean[7zz]}" \
        "$(verdict "${mean[kelvane]}" "${mean[7zz]}")"
else
    printf '  %-30s %8s\n' "7zz x" "(7zz not installed)"
fi
floor15=$(awk -v c="${mean[cp]}" 'BEGIN { printf "%.2f", c * 1.5 }')
printf '  %-30s %8s   target: kelvane within 1.5x (%s ms): %s\n' "cp -r (floor)" "${mean[cp]}" "$floor15" \
    "$(verdict "${mean[kelvane]}" "$floor15")"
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
        strace -c -f -e trace=read,write -o "$work/st.txt" "$@" >/dev/null 2>&1
        local r w
        r=$(calls read "$work/st.txt")
        w=$(calls write "$work/st.txt")
        echo "$label $r $w"
    }
    # What the process costs before it touches an image (loader, libraries).
    read -r _ base_r base_w < <(count_requests base "$kelvane" --version)
    read -r _ k_r k_w < <(count_requests kelvane "$kelvane" -ox "$work/img" "$work/s/")
    read -r _ m_r m_w < <(count_requests mcopy mcopy -s -n -i "$work/img" "::*" "$work/s")
    z_r=- z_w=-
    if [ $have7 = 1 ]; then
        read -r _ z_r z_w < <(count_requests 7zz 7zz x -y "$work/img" "-o$work/s/z")
    fi
    mb=$(awk -v b="$extracted" 'BEGIN { print b / 1048576 }')
    per_mb() { awk -v n="$1" -v mb="$mb" 'BEGIN { if (n == "-") print "-"; else printf "%.1f", n / mb }'; }
    own_r=$((k_r - base_r))
    own_w=$((k_w - base_w))
    echo "requests (strace -c -f, read and write calls), per MB extracted:"
    printf '  %-30s reads %7s  writes %7s   (%s reads, %s writes; start-up alone: %s, %s)\n' \
        "kelvane -ox" "$(per_mb "$own_r")" "$(per_mb "$own_w")" "$own_r" "$own_w" "$base_r" "$base_w"
    printf '  %-30s reads %7s  writes %7s\n' "mcopy -s -n" "$(per_mb "$m_r")" "$(per_mb "$m_w")"
    printf '  %-30s reads %7s  writes %7s\n' "7zz x" "$(per_mb "$z_r")" "$(per_mb "$z_w")"
    # In the tree every file lies in one piece, but the reads also hold the
    # boot sector, FAT, root and the 26 directories, which lie apart from the
    # files, and a file below 32 KB costs a read of its own unless the file
    # before it was read into the same window.
    per32k=$(awk -v r="$own_r" -v b="$extracted" 'BEGIN { printf "%.2f", r / (b / 32768) }')
    echo "  kelvane reads per 32 KB of the tree's data (directories included): $per32k"
    # The target's own measure: one file stored in one piece, filling an image.
    mkfs.fat -C img1 2880 >/dev/null
    free=$(mdir -i img1 :: | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print; exit }')
    head -c "$free" /dev/urandom >ONE.DAT
    mcopy -i img1 ONE.DAT ::/ONE.DAT
    read -r _ one_r _ < <(count_requests one "$kelvane" -ox "$work/img1" "$work/s/")
    one32k=$(awk -v r="$((one_r - base_r))" -v b="$free" 'BEGIN { printf "%.3f", r / (b / 32768) }')
    echo "  kelvane reads per 32 KB of contiguous file data (one file of $free bytes: $((one_r - base_r)) reads): $one32k" \
        "  target: at most 1: $(awk -v x="$one32k" 'BEGIN { print (x <= 1) ? "met" : "NOT met" }')"
else
    echo "requests: strace not installed"
fi
