#!/usr/bin/env bash
# The settings are described once (docs/settings.md): the README's table and the manual page are
# made from it and must agree with it, it must name exactly the keys the program reads, and the service's example settings must name every one of them.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAILED: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

documented=$(bash scripts/settings-docs.sh keys)
program=$(grep -oE '^ *f\("[A-Za-z]+"' src/core/kteOptions.h | sed -E 's/.*"(.*)"/\1/')
[ "$(sort <<<"$documented")" = "$(sort <<<"$program")" ] ||
  fail "docs/settings.md and kteOptions differ:"$'\n'"$(diff <(sort <<<"$documented") <(sort <<<"$program"))"

sed -n '/^<!-- settings table -->$/,/^<!-- end of settings table -->$/p' README.md | sed '1d;$d' >"$work/readme"
bash scripts/settings-docs.sh table >"$work/table"
diff -u "$work/table" "$work/readme" >"$work/diff" ||
  fail "the README's settings table is not the one of docs/settings.md (bash scripts/settings-docs.sh update):"$'\n'"$(cat "$work/diff")"

bash scripts/settings-docs.sh page packaging/kte.1.in "$work/kte.1"
# groff's own warnings (-ww) on the page as man formats it.
warnings=$(groff -man -Tutf8 -ww -z "$work/kte.1" 2>&1 || true)
[ -z "$warnings" ] || fail "groff: $warnings"
page=$(MANWIDTH=200 man -l "$work/kte.1" 2>/dev/null | col -b)
for key in $documented; do
  grep -qE "^ +$key( |$)" <<<"$page" || fail "the manual page does not list $key"
  grep -qE "^$key=" packaging/kte.conf.example || fail "packaging/kte.conf.example lacks $key"
done
for text in "--demo" "GET /status" "GET /metrics" "GET /" "3.04"; do
  grep -qF -- "$text" <<<"$page" || fail "the manual page says nothing of $text"
done
echo "$(wc -w <<<"$documented") settings agree"
