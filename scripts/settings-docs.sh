#!/usr/bin/env bash
# Makes the README's settings table and the manual page's settings from docs/settings.md, the one
# description of every setting.
#   settings-docs.sh table            the table as the README holds it (markdown)
#   settings-docs.sh man              the same as roff lines for the manual page
#   settings-docs.sh keys             the keys, one a line
#   settings-docs.sh page IN OUT      the manual page: IN with its @SETTINGS@ line replaced
#   settings-docs.sh update           rewrites the README's table in place
set -euo pipefail
cd "$(dirname "$0")/.."
source_file=docs/settings.md
begin='<!-- settings table -->'
end='<!-- end of settings table -->'

table() { sed -n "/^$begin\$/,/^$end\$/p" "$source_file" | sed '1d;$d'; }
rows() { table | tail -n +3; }
cell() { awk -F' \\| ' -v n="$1" '{ sub(/^\| /, ""); sub(/ \|$/, ""); print $n }'; }

# Markdown to roff: `code` in bold, hyphens and backslashes escaped, nothing at a line's start
# that roff would take for a request.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/`\([^`]*\)`/\\fB\1\\fR/g' -e 's/^\([.'"'"']\)/\\\&\1/'; }

man() {
  while IFS= read -r row; do
    key=$(cell 1 <<<"$row" | tr -d '`')
    default=$(cell 2 <<<"$row")
    meaning=$(cell 3 <<<"$row")
    echo ".TP"
    echo ".B $key"
    echo "$meaning (default: $default)" | roff
  done < <(rows)
}

case ${1:-} in
  table) table ;;
  keys) rows | cell 1 | tr -d '`' ;;
  man) man ;;
  page)
    # Through the environment: awk would take the roff's backslashes in -v for escapes.
    SETTINGS=$(man) awk '$0 == "@SETTINGS@" { print ENVIRON["SETTINGS"]; next } { print }' "$2" >"$3"
    ;;
  update)
    new=$(mktemp)
    TABLE=$(table) awk -v b="$begin" -v e="$end" '
      $0 == b { print; print ENVIRON["TABLE"]; skip = 1; next }
      $0 == e { skip = 0 }
      !skip { print }' README.md >"$new"
    mv "$new" README.md
    ;;
  *) echo "usage: $0 table|man|keys|page IN OUT|update" >&2; exit 2 ;;
esac
