#!/bin/bash
# Boots a 1.44 MB floppy image made by Kelvane in QEMU and checks that its
# boot code behaves on a real (emulated) PC:
#
#   1. no hard disk: message 1, then message 2, and it waits for a key;
#   2. a bootable hard disk: message 1, then the hard disk's own boot
#      sector runs (it prints a marker after checking that it was entered
#      with DL = 0x80 and SS:SP = 0000:7C00).
#
# Usage: qemu_boot_check.sh FLOPPY_IMAGE
# Exit: 0 pass, 1 fail, 77 QEMU not installed (1 instead when CI=true).
# KELVANE_BOOT_VERBOSE=1 shows the screens of passing runs too.
#
# The screen is read from VGA text memory through the QEMU monitor, so no
# display, serial console or guest cooperation is needed. Every QEMU run
# is ended after a bound, so the script cannot hang.
set -u

poll_seconds=${KELVANE_BOOT_POLL_SECONDS:-15}  # give up waiting after this
hard_seconds=$((poll_seconds + 5))             # QEMU is killed by then anyway

msg1='No Systemdisk. Booting from harddisk.'
msg2a='Cannot load from harddisk.'
msg2b='Insert Systemdisk and press any key.'
marker='KELVANE-HD-MARKER'
bad_entry='KELVANE-HD-BAD-ENTRY'

if [ $# -ne 1 ]; then
    echo "usage: $0 FLOPPY_IMAGE" >&2
    exit 1
fi
floppy=$1
if [ ! -f "$floppy" ]; then
    echo "$0: $floppy: no such file" >&2
    exit 1
fi
size=$(wc -c < "$floppy")
if [ "$size" -ne 1474560 ]; then
    echo "$0: $floppy: $size bytes, expected a 1474560-byte (1.44 MB) image" >&2
    exit 1
fi

qemu=
for candidate in qemu-system-x86_64 qemu-system-i386; do
    if command -v "$candidate" >/dev/null 2>&1; then
        qemu=$candidate
        break
    fi
done
if [ -z "$qemu" ]; then
    if [ "${CI:-}" = "true" ]; then
        echo "$0: qemu-system-x86_64 / qemu-system-i386 is missing; CI needs it" >&2
        exit 1
    fi
    echo "$0: QEMU not installed; skipping" >&2
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-boot.XXXXXX") || exit 1
qpid=
cleanup() {
    if [ -n "$qpid" ]; then
        kill "$qpid" 2>/dev/null
        wait "$qpid" 2>/dev/null
    fi
    exec 3>&-
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# A monitor command sent just as QEMU exits must fail, not kill the script.
trap '' PIPE

# QEMU gets a copy, so the image under test is never written to, and its
# path needs no escaping on the QEMU command line.
cp "$floppy" "$tmp/floppy.img" || exit 1

# Hard disk whose boot sector prints the marker when it is entered as a
# BIOS would start it (DL = 0x80, SS:SP = 0000:7C00), and another text
# otherwise; then halts. Hand-assembled, so the check needs no assembler:
#   7C00 31C0     xor ax,ax          7C19 FC       cld
#   7C02 8ED8     mov ds,ax          7C1A BB0700   mov bx,7
#   7C04 BE2C7C   mov si,7C2C        7C1D AC       lodsb
#   7C07 80FA80   cmp dl,80          7C1E 08C0     or al,al
#   7C0A 750A     jne 7C16           7C20 7406     jz 7C28
#   7C0C 81FC007C cmp sp,7C00        7C22 B40E     mov ah,0E
#   7C10 7504     jne 7C16           7C24 CD10     int 10
#   7C12 8CD1     mov cx,ss          7C26 EBF5     jmp 7C1D
#   7C14 E303     jcxz 7C19          7C28 FA F4    cli; hlt
#   7C16 BE3E7C   mov si,7C3E        7C2A EBFC     jmp 7C28
#   7C2C marker, 0                   7C3E bad-entry text, 0
make_hd_image() {
    local hd=$1
    {
        printf '\x31\xc0\x8e\xd8\xbe\x2c\x7c\x80\xfa\x80\x75\x0a\x81\xfc\x00\x7c'
        printf '\x75\x04\x8c\xd1\xe3\x03\xbe\x3e\x7c\xfc\xbb\x07\x00\xac\x08\xc0'
        printf '\x74\x06\xb4\x0e\xcd\x10\xeb\xf5\xfa\xf4\xeb\xfc%s\0%s\0' "$marker" "$bad_entry"
    } > "$tmp/hd_sector.bin"
    head -c 1048576 /dev/zero > "$hd"
    dd if="$tmp/hd_sector.bin" of="$hd" conv=notrunc status=none
    printf '\x55\xaa' | dd of="$hd" bs=1 seek=510 conv=notrunc status=none
}

# VGA text memory holds character/attribute pairs, 80 x 25; keep the
# characters, one screen row per line.
screen_text() {
    od -An -v -tu1 "$1" | awk '
        { for (i = 1; i <= NF; i++) {
              if (n % 2 == 0) {
                  c = $i + 0
                  line = line ((c >= 32 && c < 127) ? sprintf("%c", c) : " ")
                  if (length(line) == 80) { print line; line = "" }
              }
              n++
          } }'
}

# Succeeds when every argument occurs in file $1's text, each one after
# the end of the one before. Rows are joined, so a text broken across the
# right edge of the screen is still found.
in_order() {
    local file=$1
    shift
    awk -v want="$(printf '%s\034' "$@")" '
        { all = all $0 }
        END {
            n = split(want, w, "\034")
            rest = all
            for (i = 1; i < n; i++) {
                p = index(rest, w[i])
                if (p == 0) exit 1
                rest = substr(rest, p + length(w[i]))
            }
            exit 0
        }' "$file"
}

# One QEMU run at a time: start_qemu, then wait_screen / send, then
# stop_qemu. The last screen read is in $tmp/$run.txt.
run=
start_qemu() {
    run=$1
    shift
    local mon=$tmp/$run.monitor
    : > "$tmp/$run.txt"
    mkfifo "$mon" || exit 1
    # -nodefaults keeps QEMU from adding a CD-ROM or network card; the
    # floppy controller is part of the pc machine.
    timeout -k 2 "$hard_seconds" "$qemu" \
        -nodefaults -machine pc -accel tcg -m 16 \
        -vga std -display none -nic none -no-reboot \
        -drive "file=$tmp/floppy.img,format=raw,if=floppy,index=0" \
        "$@" \
        -boot order=a \
        -monitor stdio < "$mon" > /dev/null 2> "$tmp/$run.log" &
    qpid=$!
    exec 3> "$mon"
    run_start=$SECONDS
    dumps=0
}

send() {
    echo "$*" >&3
} 2>/dev/null

# wait_screen TEXTS...: polls the screen until it shows TEXTS in order;
# fails when the run's time is up or QEMU is gone. With no TEXTS it just
# refreshes the screen once.
wait_screen() {
    local dump prev=
    while [ $((SECONDS - run_start)) -lt "$poll_seconds" ] && kill -0 "$qpid" 2>/dev/null; do
        dump=$tmp/$run.$dumps.bin
        dumps=$((dumps + 1))
        send "pmemsave 0xb8000 4000 \"$dump\""
        # Read the dump asked for one round earlier: by now it is complete.
        if [ -n "$prev" ] && [ -f "$prev" ] && [ "$(wc -c < "$prev")" -eq 4000 ]; then
            screen_text "$prev" > "$tmp/$run.txt"
            [ $# -eq 0 ] && return 0
            in_order "$tmp/$run.txt" "$@" && return 0
        fi
        prev=$dump
        sleep 0.25
    done
    return 1
}

stop_qemu() {
    local status
    send quit
    exec 3>&-
    kill "$qpid" 2>/dev/null
    wait "$qpid" 2>/dev/null
    status=$?
    qpid=
    if [ ! -s "$tmp/$run.txt" ]; then
        # -no-reboot makes QEMU exit on a triple fault, often before the
        # first screen could be read.
        echo "QEMU ended before its screen could be read (status $status)"
        if [ -s "$tmp/$run.log" ]; then
            echo "QEMU said:"
            cat "$tmp/$run.log"
        fi
    fi
}

count() {
    awk -v w="$2" '{ all = all $0 } END { n = 0
        while ((p = index(all, w)) > 0) { n++; all = substr(all, p + length(w)) }
        print n }' "$1"
}

show_screen() {
    echo "--- screen:"
    sed 's/ *$//' "$tmp/$1.txt"
    echo "---"
}

pass() {
    echo "PASS $2"
    [ "${KELVANE_BOOT_VERBOSE:-}" = 1 ] && show_screen "$1"
    return 0
}

failed=0
report_failure() {
    local name=$1 why=$2
    echo "FAIL ($name): $why"
    show_screen "$name"
    failed=1
}

# No hard disk: message 1, message 2, then nothing until a key is
# pressed; the key starts the boot over, which shows message 1 again.
t0=$SECONDS
start_qemu no-hd
if ! wait_screen "$msg1" "$msg2a" "$msg2b"; then
    report_failure no-hd "expected message 1 and then message 2"
else
    sleep 1
    if ! wait_screen; then
        report_failure no-hd "QEMU stopped or time ran out after message 2"
    elif [ "$(count "$tmp/no-hd.txt" "$msg1")" -ne 1 ] ||
            ! in_order "$tmp/no-hd.txt" "$msg1" "$msg2a" "$msg2b"; then
        report_failure no-hd "did not stay at message 2 to wait for a key"
    else
        send sendkey ret
        if ! wait_screen "$msg1" "$msg2a" "$msg2b" "$msg1"; then
            report_failure no-hd "a key press after message 2 did not start the boot over"
        else
            pass no-hd "(no hard disk): message 1, message 2, a key restarts ($((SECONDS - t0)) s)"
        fi
    fi
fi
stop_qemu

# Bootable hard disk: message 1, then the hard disk's boot sector runs.
t0=$SECONDS
make_hd_image "$tmp/hd.img"
start_qemu with-hd -drive "file=$tmp/hd.img,format=raw,if=ide,index=0"
if ! wait_screen "$msg1" "$marker"; then
    if in_order "$tmp/with-hd.txt" "$bad_entry"; then
        report_failure with-hd "hard disk boot sector ran, but not with DL = 0x80 and SS:SP = 0000:7C00"
    else
        report_failure with-hd "expected message 1 and then the hard disk's marker"
    fi
elif in_order "$tmp/with-hd.txt" "$msg2a"; then
    report_failure with-hd "message 2 appeared although the hard disk is bootable"
else
    pass with-hd "(bootable hard disk): message 1, then the hard disk ran ($((SECONDS - t0)) s)"
fi
stop_qemu

if [ "$failed" -ne 0 ]; then
    echo "--- boot code, sector offsets 62..179 of $floppy:"
    dd if="$floppy" of="$tmp/code.bin" bs=1 skip=62 count=118 status=none
    if command -v objdump >/dev/null 2>&1; then
        objdump -D -b binary -mi8086 --adjust-vma=62 "$tmp/code.bin" | sed '1,/<.data>:/d'
    else
        od -An -tx1 "$tmp/code.bin"
        echo "(objdump not installed; raw bytes shown)"
    fi
    exit 1
fi
exit 0
