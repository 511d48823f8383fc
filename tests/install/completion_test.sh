#!/usr/bin/env bash
# The shell completions, called as the shells call them, in a directory of
# image files and others: what each offers for the command, the image, the
# options, the disk types and the code pages; and that every option --help
# names, every disk type and every code page offered is one the program takes.
#   completion_test.sh KELVANE BASH_SCRIPT ZSH_SCRIPT
set -uo pipefail
kelvane=$1 bash_script=$2 zsh_script=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir disks 'with space'
touch disk.img DISK2.IMA Photo.Td0 notes.txt image.img.bak 'with space/a b.dsk' disks/x.VFD

# shellcheck source=/dev/null
source "$bash_script"

# complete WORD... : COMPREPLY for the last word, sorted, one a line.
complete_words() {
    COMP_WORDS=(kelvane "$@")
    COMP_CWORD=$#
    COMP_LINE="kelvane $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _kelvane kelvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # expect "EXPECTED, one a line" WORD...
    local expected=$1 got
    shift
    got=$(complete_words "$@")
    [[ $got == "$expected" ]] || fail "bash: kelvane $* -> [$got], expected [$expected]"
}
nl=$'\n'

# The command, and the options of two dashes beside it.
expect "-oe${nl}-ox" -o
expect "-i${nl}-it" -i
expect "--long-names" --l
expect "--codepage=860${nl}--codepage=861${nl}--codepage=862${nl}--codepage=863${nl}--codepage=865${nl}--codepage=866${nl}--codepage=869" --codepage=86
# The image: image files in any case of their extension, and directories.
expect "DISK2.IMA${nl}Photo.Td0${nl}disk.img${nl}disks/${nl}with space/" -l ''
expect "disk.img${nl}disks/" -x --long-names d
expect "DISK2.IMA" --codepage=850 -l D
expect "disks/x.VFD" -l disks/
# A disk type after the image of an inject command, in either case.
expect "-F14${nl}-F144${nl}-F148" -it new.img -F14
expect "-F200${nl}-F205${nl}-F288" i new.img a.txt -f2
# An output directory after the image of an extract command.
expect "disks/" -x disk.img d

# Every option --help names is offered for the first word.
help_options=$("$kelvane" --help | sed -n '/^Options:$/,$ s/^  \(--[a-z-]*\).*/\1/p')
[[ -n $help_options ]] || fail "--help names no options"
offered=$(complete_words "--")
for o in $help_options; do
    grep -qx -e "$o" -e "$o=" <<<"$offered" || fail "bash: $o of --help is not offered"
done

# Every disk type offered makes an image; every code page offered is known.
for t in $(complete_words -i new.img -F); do
    rm -f new.img
    SOURCE_DATE_EPOCH=1 "$kelvane" -i new.img "$t" >/dev/null 2>&1 || fail "$t is offered but refused"
    [[ -s new.img ]] || fail "$t made no image"
done
sample=$(dirname "$bash_script")/../samples/sample.img
for p in $(complete_words --codepage=); do
    "$kelvane" "$p" -l "$sample" >/dev/null 2>&1 || fail "$p is offered but refused"
done
rm -f new.img
[[ $(complete_words -i new.img -F | wc -l) -eq 21 ]] || fail "bash: not 21 disk types"
[[ $(complete_words --codepage= | wc -l) -eq 14 ]] || fail "bash: not 14 code pages"

# zsh: the script parses, and offers the same things, called with the
# completion system's functions standing in.
if ! command -v zsh >/dev/null 2>&1; then
    if [[ ${CI:-} == true ]]; then fail "zsh is missing"; else echo "zsh missing: its completion is not tested"; fi
else
    zsh -n "$zsh_script" || fail "zsh: the script does not parse"
    zsh_complete() {  # zsh_complete WORD... : what the script offers for the last word
        zsh -f -c '
            setopt extendedglob
            zmodload zsh/parameter
            _describe() {
                local a
                for a; do [[ ${parameters[$a]-} == array* ]] && print -l -- ${${(P)a}%%:*}; done
            }
            compadd() { [[ $1 == -a ]] && print -l -- ${(P)2}; }
            compset() { PREFIX=${PREFIX#--codepage=}; }
            _files() {
                setopt nullglob
                if [[ $1 == -g ]]; then print -l -- ${~2} *(-/); elif [[ $1 == -/ ]]; then print -l -- *(-/); else print -l -- *; fi
            }
            shift  # the word that keeps zsh from reading a "--" of the test
            words=(kelvane "$@"); CURRENT=${#words}; PREFIX=${words[-1]}
            source "$0"
        ' "$zsh_script" - "$@" | sort
    }
    zexpect() {  # zexpect "EXPECTED" WORD...
        local expected=$1 got
        shift
        got=$(zsh_complete "$@")
        [[ $got == "$expected" ]] || fail "zsh: kelvane $* -> [$got], expected [$expected]"
    }
    zexpect "DISK2.IMA${nl}Photo.Td0${nl}disk.img${nl}disks${nl}with space" -l ''
    zexpect "$(complete_words -i new.img -F)" -i new.img -F
    zexpect "$(complete_words --codepage= | sed 's/^--codepage=//')" --codepage=
    offered=$(zsh_complete --)
    for o in $help_options; do
        grep -qx -e "$o" -e "$o=" <<<"$offered" || fail "zsh: $o of --help is not offered"
    done
fi

[[ $failures -eq 0 ]] && echo "completion: all checks passed"
exit $((failures > 0))
