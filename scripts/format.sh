#!/usr/bin/env bash
# Lays out the tree's C and C++ sources with the root .clang-format, or checks that they are.
#   scripts/format.sh --check   lists every file that differs, every header without #pragma once and
#                               every include not written from the repository root; fails on any
#   scripts/format.sh --fix     rewrites the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---check}
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$formatter" ]]; then
  echo "format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
    -o -name '*.h' -o -name '*.hpp' \) -printf '%P\n')
fi

case "$mode" in
  --fix)
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$formatter" -i --style=file
    ;;
  --check)
    # Files are handed to the tools fifty at a time: a process per file cost more than the checks.
    bad=0
    status=0
    report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" \
      "$formatter" --style=file --dry-run --Werror 2>&1 >/dev/null) || status=$?
    differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' <<<"$report" | sort -u)
    if [[ -n "$differing" ]]; then
      echo "format: these files differ from .clang-format (run bash scripts/format.sh --fix):" >&2
      echo "$differing" >&2
      bad=1
    elif ((status != 0)); then
      echo "format: $formatter failed:" >&2
      echo "$report" >&2
      bad=1
    fi
    headers=()
    for f in "${files[@]}"; do
      # The public C header keeps a classic guard for C compilers that lack #pragma once.
      case "$f" in *.h | *.hpp) [[ "$f" != libtyvo/include/tyvo.h ]] && headers+=("$f") ;; esac
    done
    while IFS= read -r f; do
      echo "format: $f: header without #pragma once" >&2
      bad=1
    done < <(printf '%s\0' "${headers[@]}" | xargs -0 grep -L '^#pragma once' || true)
    # Includes of our own headers are written from the repository root.
    while IFS= read -r f; do
      echo "format: $f: include written relative to the file, not from the repository root" >&2
      bad=1
    done < <(printf '%s\0' "${files[@]}" | xargs -0 grep -lE '^#include "(\.\.?/|[^/"]*")' || true)
    exit "$bad"
    ;;
  *)
    echo "usage: scripts/format.sh --check | --fix" >&2
    exit 2
    ;;
esac
