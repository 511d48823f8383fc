# bash completion for kelvane                                 -*- shell-script -*-

# The first argument is the command; the argument after it the image, offered
# from the files whose extension an image file has, in any case; later ones
# host paths (an output directory, files to inject) or patterns.
_kelvane_image_extensions='img ima imd td0 dsk vfd flp fdi'
_kelvane_disk_types='160 180 200 205 320 360 400 410 720 800 820 120 12 144 14 148 16 164 168 172 288'
_kelvane_code_pages='437 737 775 850 852 855 857 860 861 862 863 865 866 869'
_kelvane_commands='-l -e -oe -x -ox -i -it'
_kelvane_long_options='--codepage= --long-names --deleted --image-dirs --json --hash= --to= --recursive --help --version'

# Directories, and files whose extension (folded to lower case) is an image
# file's.
_kelvane_image_files() {
    local cur=$1 f ext
    local IFS=$'\n'
    for f in $(compgen -f -- "$cur"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$f/")
            continue
        fi
        ext=${f##*.}
        [[ $ext == "$f" ]] && continue
        ext=${ext,,}
        [[ " $_kelvane_image_extensions " == *" $ext "* ]] && COMPREPLY+=("$f")
    done
}

_kelvane() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    case $cur in
    --codepage=*)
        local page
        for page in $(compgen -W "$_kelvane_code_pages" -- "${cur#--codepage=}"); do
            COMPREPLY+=("--codepage=$page")
        done
        return
        ;;
    --hash=*)
        # The last name of a list of digests.
        local done=${cur#--hash=} alg
        done=${done%"${done##*,}"}
        for alg in $(compgen -W "sha256 sha1 md5" -- "${cur##*[=,]}"); do
            COMPREPLY+=("--hash=$done$alg")
        done
        return
        ;;
    --*)
        COMPREPLY=($(compgen -W "$_kelvane_long_options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
        ;;
    esac

    # The command and the image: the first and second words that are not
    # options of two dashes.
    local i word command='' position=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == --* ]] && continue
        position=$((position + 1))
        [[ $position -eq 1 ]] && command=${word,,}
    done
    position=$((position + 1))

    if [[ $position -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$_kelvane_commands $_kelvane_long_options" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    command=${command#-}
    if [[ $position -eq 2 ]]; then
        _kelvane_image_files "$cur"
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
        return
    fi
    if [[ $command == i* || $command == ti ]] && [[ $cur == -[Ff]* ]]; then
        local type
        for type in $_kelvane_disk_types; do
            [[ -F$type == "${cur^^}"* ]] && COMPREPLY+=("-F$type")
        done
        return
    fi
    # Output directories, files to inject; patterns are the user's own.
    local IFS=$'\n'
    if [[ $command == i* || $command == ti ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -d -S / -- "$cur"))
        [[ ${#COMPREPLY[@]} -gt 0 ]] && compopt -o nospace 2>/dev/null
    fi
} &&
    complete -F _kelvane kelvane
