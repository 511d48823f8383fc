#!/usr/bin/env bash
# Set-up, build and test in one command on a Debian machine.
#   ./build.sh run    builds the program and lists the sample image
#   ./build.sh test   builds the Release build of the README, and builds and
#                     runs every test, with GCC and with Clang, also
#                     under ASan and UBSan, fuzzes every fuzz target for a
#                     minute (KELVANE_FUZZ_SECONDS), runs the end-to-end tests
#                     against the Windows build (kelvane.exe) under Wine, then
#                     clang-tidy over the sources
#   ./build.sh test-windows  only the Windows build and its run under Wine
#   ./build.sh tidy   only clang-tidy over the sources
#   ./build.sh bench  builds and runs the benchmarks (figures, not tests)
#   ./build.sh package  Release builds and their packages: the .deb and the
#                     .tar.gz in build-release/packages, the Windows zip in
#                     build-win-release/packages (./build.sh test checks them)
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
build_packages=(cmake g++ make)
test_packages=(libgtest-dev mtools dosfstools 7zip strace qemu-system-x86 binutils locales clang-14 libclang-rt-14-dev libdsk-utils sleuthkit qemu-utils)
# File digests come from libcrypto (its digest functions linked into the static program);
# the catalogue tests read the records with jq and split runs with GNU
# parallel.
build_packages+=(libssl-dev)
test_packages+=(jq parallel python3)
# Locales whose date order and clock the tests read back.
test_locales=(en_US en_GB de_DE sv_SE ja_JP)
bench_packages=(mtools dosfstools 7zip strace hyperfine time)
# The Windows build: MinGW-w64 cross compiler, and Wine to run it (the wine
# package holds the wine, wineboot and wineserver commands, wine64 the
# loader for 64-bit programs).
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64)
# The packages, and what checks them: dpkg-shlibdeps finds the .deb's
# dependencies, lintian reads it, groff and mandoc render the manual page, zsh
# and unzip check the completion and the zip, file tells a static program from
# one linked against shared libraries.
package_packages=(dpkg-dev lintian groff mandoc zsh unzip file)
# The second compiler the tests run with, and clang-tidy of the same release.
clang_version=14
clang_packages=(clang-$clang_version clang-tidy-$clang_version)

# In CI a compiler warning fails the build.
werror=OFF
[ "${CI:-}" = true ] && werror=ON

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

# Every call names KELVANE_TESTS: a folder keeps its cache, and a folder
# configured without tests would otherwise stay so for the test run.
configure() {  # configure DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_WERROR="$werror" "$@" >/dev/null
}

build() {  # build DIR [cmake options...]
    configure "$@"
    cmake --build "$1" -j "$jobs"
}

# Builds configured folders with one pool of $jobs jobs between them (GNU
# make's jobserver spans the folders' own makes): the slowest files of one
# folder then overlap the others' instead of keeping cores idle.
build_all() {  # DIR...
    local start=$SECONDS
    {
        echo ".PHONY: all $*"
        echo "all: $*"
        for d in "$@"; do printf '%s:\n\t+@$(MAKE) -C %s --no-print-directory\n' "$d" "$d"; done
    } | make -j "$jobs" --output-sync=target --no-print-directory -f - all
    timings+=("$(printf '%-16s %4d s  %s' "builds" $((SECONDS - start)) "$*")")
}

# One line per test stage, printed at the end of the run (also when a stage
# failed, for the stages before it).
summary=()
timings=()
print_summary() {
    local status=$?
    [ ${#summary[@]} -eq 0 ] && return 0
    echo
    [ ${#timings[@]} -gt 0 ] && printf '%s\n' "${timings[@]}"
    [ ${#summary[@]} -gt 0 ] && printf '%s\n' "${summary[@]}"
    [ "$status" -ne 0 ] && echo "FAILED (exit code $status)"
    return 0
}
trap print_summary EXIT

# Runs one stage of tests through ctest, which fails when it finds none.
run_tests() {  # NAME DIR [ctest options...]; $ctest_wrapper runs ctest inside it
    local name=$1 dir=$2
    shift 2
    local start=$SECONDS log="$dir/ctest-stage.log"
    ${ctest_wrapper:-} ctest --test-dir "$dir" --no-tests=error -j "$jobs" --output-on-failure "$@" | tee "$log"
    local counts skipped
    counts=$(grep -E '^[0-9]+% tests passed' "$log" || true)
    skipped=$(grep -c '(Skipped)$' "$log" || true)
    summary+=("$(printf '%-16s %4d s  %s, %d skipped' "$name" $((SECONDS - start)) "$counts" "$skipped")")
}

windows_exe=(-DKELVANE_TESTS=ON -DKELVANE_WINDOWS_EXE="$PWD/build-win/kelvane.exe")
# (CMake warns of the toolchain file given again to a configured folder.)
cross_build=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKELVANE_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    --no-warn-unused-cli)
clang_build=(-DKELVANE_TESTS=ON -DCMAKE_CXX_COMPILER=clang++-$clang_version -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
# The README's build for users, which optimises further than the test builds
# and so meets other warnings; the packages are made from it.
release_build=(-DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF)
fuzz_build=(-DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++-$clang_version)

# Cross-builds kelvane.exe and runs the end-to-end cases against it under
# Wine, in a fresh prefix with one server for the whole run.
test_windows() {
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
    build build-win "${cross_build[@]}"
    build build "${windows_exe[@]}"
    local xml=$PWD/build/ctest-wine.xml
    # Wine on a loaded machine now and then fails to start or finish a
    # program for reasons of its own; a shard that fails is run once more,
    # and fails the stage only when it fails again.
    ctest_wrapper=tests/wine/with_prefix.sh run_tests "Wine" build -L wine --repeat until-pass:2 --output-junit "$xml"
    # ctest counts the shards; the cases in them are counted by each shard.
    local cases
    cases=$(grep -o 'Running [0-9]* tests\? from' "$xml" | awk '{ n += $2 } END { print n + 0 }')
    summary[-1]+=" (the shards ran $cases cases)"
}

# The packages of the Release builds (configured and built before).
make_packages() {
    (cd build-release && cpack >/dev/null)
    (cd build-win-release && cpack >/dev/null)
    ls build-release/packages/*.deb build-release/packages/*.tar.gz build-win-release/packages/*.zip
}

# The packages made and checked as a user gets them.
test_packages() {
    local start=$SECONDS log=build-release/packages.log
    make_packages
    tests/install/check_packages.sh build-release build-win-release | tee "$log"
    summary+=("$(printf '%-16s %4d s  %s' "Packages" $((SECONDS - start)) "$(tail -n 1 "$log")")")
}

tidy_output() { grep -v 'warnings\? generated\.$' || true; }

# clang-tidy with the checks of .clang-tidy over the program's sources (not
# the tests), as build-clang compiles them, and the Windows host's sources as
# build-win does; any finding fails. Both folders need only be configured.
tidy() {
    local start=$SECONDS clang_tidy=clang-tidy-$clang_version
    local native win32
    native=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' build-clang/compile_commands.json | grep -v "^$PWD/tests/")
    win32=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' build-win/compile_commands.json | grep "^$PWD/platform/win32/")
    # Clang finds MinGW-w64's C headers but not the C++ library of Debian's
    # posix flavour: it is named by the cross compiler.
    local cross mingw_cxx=()
    cross=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-win/CMakeCache.txt)
    for d in $("$cross" -xc++ -E -v /dev/null 2>&1 | sed -n 's/^ \(.*\/c++.*\)$/\1/p'); do
        mingw_cxx+=("--extra-arg=-isystem$d")
    done
    # The cross compiler's own warning options (GCC's) are not Clang's.
    mingw_cxx+=("--extra-arg=-Wno-unknown-warning-option")
    local status=0
    echo "$native" | xargs -r -d "\n" -P "$jobs" -n 1 "$clang_tidy" -p build-clang --quiet --warnings-as-errors='*' 2>&1 |
        tidy_output || status=$?
    echo "$win32" | xargs -r -d "\n" -P "$jobs" -n 1 "$clang_tidy" -p build-win --quiet --warnings-as-errors='*' \
        "${mingw_cxx[@]}" 2>&1 | tidy_output || status=$?
    [ "$status" -eq 0 ] || { echo "clang-tidy found the problems above" >&2; return 1; }
    summary+=("$(printf '%-16s %4d s  %d files, no findings' "clang-tidy" $((SECONDS - start)) \
        $(printf '%s\n' "$native" "$win32" | grep -c .))")
}

# The fuzz targets, built with clang's libFuzzer, ASan and UBSan: each runs
# for KELVANE_FUZZ_SECONDS (60 by default), all side by side, after every
# input that once found a fault is replayed.
test_fuzz() {
    local start=$SECONDS log=build-fuzz/smoke.log
    tests/fuzz/smoke.sh build-fuzz | tee "$log"
    summary+=("$(printf '%-16s %4d s  %s' "Fuzzing" $((SECONDS - start)) \
        "$(awk '/ ok  / { n++; runs += $3 } END { printf "%d targets without a finding, %d executions", n, runs }' "$log")")")
}

case "${1:-}" in
run)
    ensure_packages "${build_packages[@]}"
    build build -DKELVANE_TESTS=OFF
    ./build/kelvane -l samples/sample.img
    ;;
test)
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" "${clang_packages[@]}" \
        "${package_packages[@]}"
    ensure_locales "${test_locales[@]}"
    configure build "${windows_exe[@]}"
    configure build-asan -DKELVANE_TESTS=ON -DKELVANE_SANITIZE=ON
    configure build-clang "${clang_build[@]}"
    configure build-win "${cross_build[@]}"
    configure build-fuzz "${fuzz_build[@]}"
    configure build-release "${release_build[@]}"
    configure build-win-release "${cross_build[@]}" "${release_build[@]}"
    build_all build build-asan build-clang build-win build-fuzz build-release build-win-release
    run_tests "GCC" build -LE wine
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "ASan+UBSan" build-asan -LE wine
    run_tests "Clang" build-clang -LE wine
    test_fuzz
    test_windows
    test_packages
    tidy
    ;;
test-windows)
    test_windows
    ;;
tidy)
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" "${clang_packages[@]}"
    configure build-clang "${clang_build[@]}"
    configure build-win "${cross_build[@]}"
    tidy
    ;;
package)
    ensure_packages "${build_packages[@]}" g++-mingw-w64-x86-64-posix dpkg-dev
    configure build-release "${release_build[@]}"
    configure build-win-release "${cross_build[@]}" "${release_build[@]}"
    build_all build-release build-win-release
    make_packages
    ;;
bench)
    ensure_packages "${build_packages[@]}" "${bench_packages[@]}"
    # The program the packages ship: the test builds carry their debugging
    # records, which alone make each start a tenth slower.
    build build-release "${release_build[@]}"
    # Every comparison under the C locale and once more under C.UTF-8; one
    # table of all of them at the end.
    table=$(mktemp)
    for locale in C C.UTF-8; do
        echo "==== LC_ALL=$locale"
        for b in bench/bench_*.sh; do BENCH_LOCALE=$locale BENCH_TABLE=$table bash "$b" "$PWD/build-release/kelvane"; done
    done
    echo
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    { echo "locale|comparison|measured|spread|target"; cat "$table"; } |
        awk -F'|' '{ printf "%-8s %-66s %10s %14s  %s\n", $1, $2, $3, $4, $5 }'
    rm -f "$table"
    ;;
*)
    echo "usage: ./build.sh run|test|test-windows|tidy|bench|package" >&2
    exit 2
    ;;
esac
