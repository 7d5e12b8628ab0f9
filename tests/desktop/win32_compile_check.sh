#!/usr/bin/env bash
# Compiles every Windows-only source (*_win32.cpp) with the MinGW-w64 cross compiler, so that
# code built only on Windows cannot rot unseen. Usage: win32_compile_check.sh COMPILER SOURCE_DIR
set -euo pipefail
compiler="$1"
root="$2"
status=0
mapfile -t files < <(find "$root/desktop" "$root/platform" -name '*_win32.cpp' | sort)
if [[ ${#files[@]} -eq 0 ]]; then
    echo "no Windows sources found under $root" >&2
    exit 1
fi
for file in "${files[@]}"; do
    if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root" "$file"; then
        echo "ok ${file#"$root"/}"
    else
        status=1
    fi
done
exit $status
