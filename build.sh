#!/usr/bin/env bash
# Set-up, build and test in one command on a Debian machine.
#   ./build.sh run    builds the program and lists the sample image
#   ./build.sh test   builds and runs every test, also under ASan and UBSan,
#                     fuzzes every fuzz target for a minute, and runs the
#                     tests against the Windows build (kelvane.exe) under Wine
#   ./build.sh test-windows  only the Windows build and its run under Wine
#   ./build.sh bench  builds and runs the benchmarks (figures, not tests)
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
build_packages=(cmake g++ make)
test_packages=(libgtest-dev mtools dosfstools 7zip qemu-system-x86 binutils locales clang-14 libclang-rt-14-dev)
# Locales whose date order and clock the tests read back.
test_locales=(en_US en_GB de_DE sv_SE ja_JP)
bench_packages=(mtools dosfstools 7zip strace hyperfine time)
# The Windows build: MinGW-w64 cross compiler, and Wine to run it (the wine
# package holds the wine, wineboot and wineserver commands, wine64 the
# loader for 64-bit programs).
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64)

# Installs the Debian packages that are not installed yet: as root directly,
# otherwise through sudo; without either it names them and stops.
ensure_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "Please install these Debian packages: ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Generates the test locales that are not there yet (they need root).
ensure_locales() {
    local sudo=()
    [ "$(id -u)" -ne 0 ] && { command -v sudo >/dev/null 2>&1 && sudo=(sudo) || return 0; }
    for l in "$@"; do
        locale -a 2>/dev/null | grep -qix "$l.utf-\?8" && continue
        "${sudo[@]}" localedef -i "$l" -f UTF-8 "$l.UTF-8" 2>/dev/null || echo "could not generate the locale $l.UTF-8" >&2
    done
}

build() {  # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# Cross-builds kelvane.exe and runs the end-to-end cases against it under
# Wine, in a fresh prefix with one server for the whole run.
test_windows() {
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
    build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKELVANE_TESTS=OFF
    build build -DKELVANE_WINDOWS_EXE="$PWD/build-win/kelvane.exe"
    tests/wine/with_prefix.sh ctest --test-dir build -L wine -j "$jobs" --output-on-failure
}

# The fuzz targets, built with clang's libFuzzer, ASan and UBSan: each runs
# for KELVANE_FUZZ_SECONDS (60 by default), all side by side, after every
# input that once found a fault is replayed.
test_fuzz() {
    build build-fuzz -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++-14
    tests/fuzz/smoke.sh build-fuzz
}

case "${1:-}" in
run)
    ensure_packages "${build_packages[@]}"
    build build -DKELVANE_TESTS=OFF
    ./build/kelvane -l samples/sample.img
    ;;
test)
    ensure_packages "${build_packages[@]}" "${test_packages[@]}"
    ensure_locales "${test_locales[@]}"
    build build
    ctest --test-dir build -LE wine -j "$jobs" --output-on-failure
    build build-asan -DKELVANE_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan -LE wine -j "$jobs" --output-on-failure
    test_fuzz
    test_windows
    ;;
test-windows)
    test_windows
    ;;
bench)
    ensure_packages "${build_packages[@]}" "${bench_packages[@]}"
    build build -DKELVANE_TESTS=OFF
    for b in bench/bench_*.sh; do bash "$b" "$PWD/build/kelvane"; done
    ;;
*)
    echo "usage: ./build.sh run|test|test-windows|bench" >&2
    exit 2
    ;;
esac
