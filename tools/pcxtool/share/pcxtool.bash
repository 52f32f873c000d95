# bash completion for pcxtool: commands, options, option values, and file
# names by type (PCX and DCX files for info and pages, images for convert).
# Needs nothing beyond bash itself.

_pcxtool_files() {
    # $1: extensions separated by |, matched in either case; directories too
    # (bash gives them their slash).
    local IFS=$'\n' cur=$2 name ext
    local -a found=()
    for name in $(compgen -f -- "$cur"); do
        if [[ -d $name ]]; then
            found+=("$name")
            continue
        fi
        ext=${name##*.}
        ext=${ext,,}
        [[ $name == *.* && "|$1|" == *"|$ext|"* ]] && found+=("$name")
    done
    COMPREPLY+=("${found[@]}")
    compopt -o filenames 2>/dev/null
}

_pcxtool() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands='info convert pages help'
    local global='-q --quiet -v --verbose --module -h --help --version'
    local image='--page --depth --two-colours --dither --dpi --max-pixels -n --no-clobber --lenient'
    local with_value='--page --depth --dither --dpi --max-pixels --module --to --outdir -j --jobs --png-level'
    local images='pcx|dcx|png|pnm|pbm|pgm|ppm|pam|tif|tiff'
    COMPREPLY=()

    # The command word: the first word that is neither an option nor an
    # option's value; and the operands after it.
    local i word command='' after_dashes=0
    local -a operands=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((after_dashes)) || [[ $word != -* || $word == - ]]; then
            if [[ -z $command ]]; then command=$word; else operands+=("$word"); fi
        elif [[ $word == -- ]]; then
            after_dashes=1
        elif [[ " $with_value " == *" $word "* ]]; then
            ((i++))
        fi
    done

    case $prev in
    --depth) COMPREPLY=($(compgen -W '1 4 8 24' -- "$cur")); return ;;
    --dither) COMPREPLY=($(compgen -W 'fs none' -- "$cur")); return ;;
    --to) COMPREPLY=($(compgen -W 'png pnm pbm pgm ppm pam pcx dcx pdf tif tiff' -- "$cur")); return ;;
    --png-level) COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur")); return ;;
    --module) _pcxtool_files so "$cur"; return ;;
    --outdir)
        COMPREPLY=($(compgen -d -- "$cur"))
        compopt -o filenames 2>/dev/null
        return
        ;;
    --page | --dpi | --max-pixels | -j | --jobs) return ;;
    esac

    if [[ $cur == -* && $after_dashes == 0 ]]; then
        local options=$global
        case $command in
        info) options+=' --json' ;;
        convert) options+=" $image --to --outdir -j --jobs --progress --png-level --in-place" ;;
        pages) options+=" $image --in-place" ;;
        '') options+=" --json $image --to --outdir -j --jobs --progress --png-level --in-place" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
    '') COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    help) ((${#operands[@]} == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    info) _pcxtool_files 'pcx|dcx' "$cur" ;;
    convert) _pcxtool_files "$images" "$cur" ;;
    pages)
        case ${#operands[@]} in
        0) _pcxtool_files 'pcx|dcx' "$cur" ;;
        1) COMPREPLY=($(compgen -W 'add insert replace delete compact' -- "$cur")) ;;
        *)
            case ${operands[1]} in
            add) ((${#operands[@]} == 2)) && _pcxtool_files "$images" "$cur" ;;
            insert) ((${#operands[@]} == 3)) && _pcxtool_files "$images" "$cur" ;;
            replace)
                case ${#operands[@]} in
                2) COMPREPLY=($(compgen -W 'last' -- "$cur")) ;;
                3) _pcxtool_files "$images" "$cur" ;;
                esac
                ;;
            delete) ((${#operands[@]} == 2)) && COMPREPLY=($(compgen -W 'last' -- "$cur")) ;;
            esac
            ;;
        esac
        ;;
    esac
}

complete -F _pcxtool pcxtool
