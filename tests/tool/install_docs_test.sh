#!/usr/bin/env bash
# Guards against a manual page or shell completion that is not installed
# where man and bash look, does not render, leaves out an option that the
# help lists, or does not complete: `cmake --install` into a scratch prefix.
# Usage: install_docs_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; exit 1; }
manpage=$scratch/prefix/share/man/man1/pcxtool.1
completion=$scratch/prefix/share/bash-completion/completions/pcxtool
tool=$scratch/prefix/bin/pcxtool
for file in "$manpage" "$completion" "$tool"; do
    [[ -f $file ]] || fail "not installed: ${file#"$scratch/prefix/"}"
done
((failures == 0)) || exit 1

# The page renders without groff warnings.
LC_ALL=C MANWIDTH=100 man --warnings -l "$manpage" >"$scratch/man.txt" 2>"$scratch/man.err" ||
    fail "man -l failed"
[[ -s $scratch/man.err ]] && fail "man -l warns: $(cat "$scratch/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'OUTPUT TYPES' 'EXIT STATUS' ENVIRONMENT; do
    grep -q "^$heading" "$scratch/man.txt" || fail "the manual has no $heading section"
done
grep -q "pcxtool - convert, inspect and edit PCX images" "$scratch/man.txt" ||
    fail "the manual's NAME line"

# Every option that a command's --help lists is in the manual, and the
# completion offers it after that command.
source "$completion"
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _pcxtool
    printf '%s\n' "${COMPREPLY[@]}"
}
for command in info convert pages; do
    options=$("$tool" "$command" --help | grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*' | tr -d ' ,' | sort -u)
    offered=$(complete_words pcxtool "$command" -)
    for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$scratch/man.txt" ||
            fail "$command $option is not in the manual"
        grep -qxF -- "$option" <<<"$offered" || fail "completion does not offer $command $option"
    done
done

# Completion cases: the words typed so far, and the candidates expected.
mkdir "$scratch/files"
cd "$scratch/files"
touch a.pcx b.DCX c.png d.txt
mkdir dir
check() {
    local expected=$1
    shift
    local got
    got=$(complete_words "$@" | sort | tr '\n' ' ')
    [[ $got == "$expected " ]] || fail "completing '$*': got '$got', expected '$expected'"
}
check convert pcxtool con
check convert pcxtool -q --module x.so con
check "--depth --dither --dpi" pcxtool convert --d
check "1 24 4 8" pcxtool convert --depth ''
check "fs none" pcxtool --dither ''
check "pam pbm pcx pdf pgm png pnm ppm" pcxtool convert --to p
check "a.pcx b.DCX dir" pcxtool info ''
check "a.pcx b.DCX c.png dir" pcxtool convert ''
check "add compact delete insert replace" pcxtool pages a.pcx ''
check "a.pcx b.DCX c.png dir" pcxtool pages a.pcx insert 2 ''
check last pcxtool pages a.pcx delete l
check last pcxtool pages a.pcx replace l
check "a.pcx b.DCX c.png dir" pcxtool pages a.pcx replace last ''
check "convert help info pages" pcxtool help ''

((failures == 0)) || exit 1
echo "install_docs_test: manual and completion fine"
