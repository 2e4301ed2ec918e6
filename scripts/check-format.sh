#!/usr/bin/env bash
# Checks that the sources follow the repository's .clang-format: lists every file clang-format
# would change, with the first places it would change, and fails when there is any. Changes
# nothing; to format a file, run `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format not found (scripts/setup.sh installs it)" >&2; exit 2; }
bad=()
while IFS= read -r -d '' file; do
  if ! report=$(clang-format --dry-run --Werror "$file" 2>&1); then
    bad+=("$file")
    printf '%s\n' "$report" | head -n 6 >&2
  fi
done < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if ((${#bad[@]})); then
  echo "${#bad[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "every source file follows .clang-format"
