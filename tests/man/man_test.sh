#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each manual page as man does at 80 columns, where groff must not
# warn, and checks that zoriolib(3) documents every function the public
# header declares.
#   man_test.sh HEADER PAGE...
set -euo pipefail
header=$1
shift
failed=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAILED: $page: $warnings"
    failed=1
  fi
  case "$page" in */zoriolib.3) library="$page" ;; esac
done

functions=$(sed -n 's/^ZOR_API .* ZOR_CALL \([A-Za-z]*\)(.*/\1/p' "$header")
[ "$(echo "$functions" | wc -w)" -eq 8 ] || { echo "FAILED: $header declares: $functions"; exit 1; }
# Not on a terminal, man prints plain text.
text=$(MANWIDTH=80 man -l "$library")
name=$(sed -n '/^NAME/,/^SYNOPSIS/p' <<<"$text")
for function in $functions; do
  # Named in NAME, with its prototype in SYNOPSIS and an entry of its own.
  if ! grep -qw "$function" <<<"$name" ||
     ! grep -qE "^ +[a-z0-9_]+ \*?$function\(" <<<"$text" ||
     ! grep -qE "^ {7}$function\(" <<<"$text"; then
    echo "FAILED: zoriolib(3) does not document $function"
    failed=1
  fi
done
exit $failed
