#!/usr/bin/env bash
# Makes a new 1.44 MB image with the program and boots it: the boot code of
# new images must show its messages, and hand over to a bootable hard disk.
set -euo pipefail
kelvane=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(cd "$dir" && "$kelvane" -i new.img -F144 </dev/null >/dev/null)
exec bash "$here/qemu_boot_check.sh" "$dir/new.img"
