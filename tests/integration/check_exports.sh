#!/bin/sh
# Fails when the module's dynamic symbol table defines anything but the
# expected entry points.
set -eu
module=$1
expected=$2
actual=$(nm -D --defined-only "$module" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$(sort -u "$expected")" ]; then
    echo "unexpected exports of $module:" >&2
    printf '%s\n' "$actual" | diff -u "$expected" - >&2 || true
    exit 1
fi
echo "exports: $(printf '%s ' $actual)"
