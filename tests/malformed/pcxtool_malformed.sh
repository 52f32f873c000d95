#!/usr/bin/env bash
# pcxtool on every file of the malformed corpus: `info` and `convert` must
# end within a time limit with exit code 0 or 1, never a crash, a hang or a
# sanitizer report; exit code 1 must come with a message; and where the
# module refuses the page, pcxtool must refuse it too (exit 1), except that
# pages of four or more 8-bit planes, which fltLoad delivers as RGB although
# fltInfo refuses their depth, are converted, and described by info.
#
#   pcxtool_malformed.sh MAKE_MALFORMED PCXTOOL MODULE WORK_DIR
set -u
make_malformed=$1 tool=$2 module=$3 work=$4
limit=${PCXTOOL_MALFORMED_SECONDS:-30}

"$make_malformed" "$work/files" >/dev/null || { echo "make_malformed failed"; exit 1; }
# A sanitizer report must not pass for pcxtool's own exit code 1.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=99"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:exitcode=99"

runs=0
failures=0
fail() {
    echo "FAIL: $1"
    sed 's/^/    /' "$work/stderr" | head -n 20
    failures=$((failures + 1))
}

# check WHAT MUST_REFUSE COMMAND...
check() {
    local what=$1 must_refuse=$2
    shift 2
    rm -f "$work/out.png"
    timeout -k 5 "$limit" "$@" >/dev/null 2>"$work/stderr"
    local rc=$?
    runs=$((runs + 1))
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        fail "$what: no result within $limit s"
    elif [ $rc -gt 1 ]; then
        fail "$what: exit code $rc"
    elif grep -q -e 'Sanitizer' -e 'runtime error:' "$work/stderr"; then
        fail "$what: sanitizer report"
    elif [ $rc -eq 1 ] && [ ! -s "$work/stderr" ]; then
        fail "$what: exit code 1 without a message"
    elif [ "$must_refuse" = 1 ] && [ $rc -ne 1 ]; then
        fail "$what: accepted a page that the module refuses"
    fi
}

while IFS=$'\t' read -r name page probe_refuses load_refuses reads_as_rgb; do
    case $name in '#'*) continue ;; esac
    file=$work/files/$name
    info_refuses=$probe_refuses
    if [ "$reads_as_rgb" = 1 ]; then info_refuses=0; fi
    check "info $name" "$info_refuses" "$tool" --module "$module" info "$file"
    refuses=0
    if [ "$load_refuses" = 1 ]; then refuses=1; fi
    if [ "$probe_refuses" = 1 ] && [ "$reads_as_rgb" != 1 ]; then refuses=1; fi
    check "convert $name" "$refuses" \
        "$tool" --module "$module" convert --page "$page" "$file" "$work/out.png"
done <"$work/files/manifest.tsv"

echo "pcxtool: $runs runs on the malformed corpus, $failures failed"
[ $failures -eq 0 ]
