#!/bin/sh
# lintian --pedantic on the Debian packages of a build: no error and no
# warning, pedantic tags included. Spelling tags are left out (under both
# their names: lintian 2.116 calls the manual page's typo-in-manual-page):
# the manual page and the program's texts are German, and lintian spells
# English.
#
#   lintian.sh BUILD_DIR
#
# Prints lintian's findings; exit status 0 passed, 1 failed.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
command -v lintian >/dev/null || { echo "FAIL lintian: no lintian (package lintian)" >&2; exit 1; }
set -- "$1"/ravarirada_*.deb "$1"/ravarirada-gtk_*.deb
for deb in "$@"; do [ -f "$deb" ] || { echo "FAIL lintian: no $deb" >&2; exit 1; }; done
# Every tag shown, the informational and pedantic ones too; errors and
# warnings fail.
out=$(lintian --pedantic --display-info --tag-display-limit 0 \
    --suppress-tags spelling-error-in-manpage,typo-in-manual-page,spelling-error-in-binary,spelling-error-in-description \
    --fail-on error,warning "$@" 2>&1) && status=0 || status=$?
[ -z "$out" ] || echo "$out"
if [ $status -ne 0 ]; then
    echo "FAIL lintian: status $status on $*" >&2
    exit 1
fi
echo "lintian --pedantic: $(basename "$1") and $(basename "$2") pass"
