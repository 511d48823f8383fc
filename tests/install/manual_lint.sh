#!/usr/bin/env bash
# The manual page renders without a warning under groff and mandoc.
#   manual_lint.sh PAGE
set -uo pipefail
page=$1
status=0
for tool in groff mandoc; do
    if ! command -v $tool >/dev/null 2>&1; then
        [[ ${CI:-} == true ]] && { echo "FAIL: $tool is missing" >&2; status=1; continue; }
        echo "$tool missing: not checked"
        continue
    fi
done
if command -v groff >/dev/null 2>&1; then
    out=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1) || status=1
    [[ -z $out ]] || { echo "FAIL: groff:" >&2; echo "$out" >&2; status=1; }
fi
if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -Tlint -Wall "$page" 2>&1)
    [[ -z $out ]] || { echo "FAIL: mandoc:" >&2; echo "$out" >&2; status=1; }
fi
[[ $status -eq 0 ]] && echo "$page renders without a warning"
exit $status
