#!/usr/bin/env bash
# The packages as a user gets them: the .deb unpacked into a scratch root
# (its files, its control fields, lintian, the installed program run on the
# sample image, the installed manual page rendered), the .tar.gz's files,
# `cmake --install` with DESTDIR and a prefix, and the Windows zip's contents.
#   check_packages.sh BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
build=$1 build_win=$2
sample=$PWD/samples/sample.img
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files a package or an installation holds below its root, one a line.
files_below() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# The installed program lists the sample as the build's own program does.
runs_like_the_build() {  # runs_like_the_build BINARY WHERE
    local got want
    got=$("$1" -l "$sample" 2>&1) || fail "$2: kelvane -l failed"
    want=$("$build/kelvane" -l "$sample" 2>&1)
    [[ $got == "$want" ]] || fail "$2: kelvane -l lists the sample otherwise than the build"
    [[ $got == *" bytes free"* ]] || fail "$2: no listing"
}

renders_cleanly() {  # renders_cleanly PAGE(.gz)
    local out
    out=$(zcat -f "$1" | groff -t -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $1"
    [[ -z $out ]] || fail "groff warns on $1: $out"
    out=$(mandoc -Tlint -Wall "$1" 2>&1) || true
    [[ -z $out ]] || fail "mandoc warns on $1: $out"
    zcat -f "$1" | groff -t -man -Tutf8 2>/dev/null | grep -q 'KELVANE(1)' || fail "$1 renders no page"
}

# ---- The Debian package
deb=$(ls "$build"/packages/kelvane_*_*.deb)
root=$scratch/deb
dpkg -x "$deb" "$root"
want_deb="usr/bin/kelvane
usr/share/bash-completion/completions/kelvane
usr/share/doc/kelvane/LICENSE
usr/share/doc/kelvane/README.md
usr/share/doc/kelvane/changelog.gz
usr/share/doc/kelvane/copyright
usr/share/lintian/overrides/kelvane
usr/share/man/man1/kelvane.1.gz
usr/share/zsh/site-functions/_kelvane"
[[ $(files_below "$root") == "$want_deb" ]] || fail "the .deb holds: $(files_below "$root")"
for field in Package Version Architecture Maintainer Section Priority Description; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the .deb has no $field field"
done
# A program linked statically needs no shared library; one linked against the
# C library says so in its dependencies.
if file -b "$root/usr/bin/kelvane" | grep -q 'statically linked'; then
    [[ -z $(dpkg-deb -f "$deb" Depends) ]] || fail "the statically linked .deb depends on $(dpkg-deb -f "$deb" Depends)"
else
    [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "the .deb does not depend on libc6"
fi
runs_like_the_build "$root/usr/bin/kelvane" ".deb"
renders_cleanly "$root/usr/share/man/man1/kelvane.1.gz"
lintian_status=0
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out" || true)
[[ $lintian_status -eq 0 ]] || fail "lintian: $lintian_out"
[[ -z $lintian_out ]] || echo "$lintian_out"

# ---- cmake --install, with DESTDIR and a prefix
DESTDIR=$scratch/destdir cmake --install "$build" --prefix /opt/kelvane >/dev/null
want_install="bin/kelvane
share/bash-completion/completions/kelvane
share/doc/kelvane/LICENSE
share/doc/kelvane/README.md
share/man/man1/kelvane.1
share/zsh/site-functions/_kelvane"
[[ $(files_below "$scratch/destdir/opt/kelvane") == "$want_install" ]] ||
    fail "cmake --install put: $(files_below "$scratch/destdir")"
runs_like_the_build "$scratch/destdir/opt/kelvane/bin/kelvane" "cmake --install"
renders_cleanly "$scratch/destdir/opt/kelvane/share/man/man1/kelvane.1"

# ---- The .tar.gz
tgz=$(ls "$build"/packages/kelvane-*-Linux.tar.gz)
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz"
top=$(ls "$scratch/tgz")
[[ $(files_below "$scratch/tgz/$top") == "$want_install" ]] || fail "the .tar.gz holds: $(files_below "$scratch/tgz")"

# ---- The Windows zip
zip=$(ls "$build_win"/packages/kelvane-*-win64.zip)
zip_files=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | sort)
want_zip="LICENSE.txt
MINGW-W64-RUNTIME.txt
README.txt
kelvane.exe"
[[ $zip_files == "$want_zip" ]] || fail "the zip holds: $zip_files"
unzip -q "$zip" -d "$scratch/zip"
unpacked=$(echo "$scratch"/zip/*)
[[ $(head -c 2 "$unpacked/kelvane.exe") == MZ ]] || fail "kelvane.exe in the zip is no Windows program"
[[ $(head -n 1 "$unpacked/README.txt") == $'# Kelvane\r' ]] || fail "README.txt in the zip has no Windows line ends"
cmp -s <(tr -d '\r' <"$unpacked/LICENSE.txt") LICENSE || fail "LICENSE.txt in the zip is not the licence"

[[ $failures -eq 0 ]] || exit 1
echo "packages: $(basename "$deb"), $(basename "$tgz"), $(basename "$zip") checked"
