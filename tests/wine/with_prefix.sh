#!/usr/bin/env bash
# Runs a command with a Wine prefix made for it: a fresh prefix in a
# temporary directory, initialised once, its server started once and kept
# for the whole command, and both removed afterwards.
#   tests/wine/with_prefix.sh ctest --test-dir build -L wine
set -euo pipefail

export WINEDEBUG=-all
# The prefix's regional keys are made for this locale; every run of the
# Windows build uses the same one (the runner sees to it): C, with UTF-8
# names of files.
unset LC_ALL
export LANG=C LC_CTYPE=C.UTF-8
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-wine.XXXXXX")
export WINEPREFIX
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

start=$(date +%s)
wineboot -i >/dev/null 2>&1
# The settings the cases expect of a host left as installed, the same as the
# POSIX build's C locale: month first and the 24-hour clock (Wine's en-US
# default has the 12-hour one).
intl='HKCU\Control Panel\International'
wine reg add "$intl" /v sShortDate /d M/d/yyyy /f >/dev/null
wine reg add "$intl" /v iTime /d 1 /f >/dev/null
# The server writes the registry out when it ends; cases that copy the prefix
# need it on disk. Then one server, persistent, for the whole command.
wineserver -w
wineserver -p
# Wine's own services (winedevice and the like) start with the first program
# and stay while the server does; started here, they hold none of the pipes
# through which a test reads the program's output.
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "Wine prefix ready in $(( $(date +%s) - start )) s: $WINEPREFIX"

"$@"
