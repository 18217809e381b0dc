#!/bin/sh
# core/ is the ground floor: it builds and tests alone. What it needs of the system it declares
# itself (core/src/ports) and platform/ implements. This check keeps the arrow pointing down:
#   - every #include "..." in core/ names a file of core (beside the includer or under
#     core/src), never one of platform/ or app/;
#   - every ov_* target named in core's CMakeLists.txt files is one of core's own modules, and
#     those files name no folder of platform/ or app/.
# One outside module is allowed: the phone simulator (tools/simulator, ov_phone_sim), the test
# client that core's end-to-end tests drive; it is built on core alone.
# Usage: scripts/check-core-alone.sh [SOURCE_DIR]; prints one line for each fault.
set -u

top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top" || exit 2
faults=$(mktemp)
trap 'rm -f "$faults"' EXIT

# Includes: a quoted include must resolve inside core. System headers (<...>) are not looked at.
find core -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) | sort |
  while IFS= read -r file; do
    dir=$(dirname "$file")
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1 \2/' |
      while read -r line path; do
        if [ -f "$dir/$path" ] || [ -f "core/src/$path" ]; then
          continue
        fi
        case $path in simulator/*) [ -f "tools/$path" ] && continue ;; esac
        where="no file of core"
        if [ -f "platform/$path" ]; then
          where="platform/$path"
        elif [ -f "app/src/$path" ]; then
          where="app/src/$path"
        fi
        echo "$file:$line includes \"$path\" ($where)" >>"$faults"
      done
  done

# Targets: the modules core defines, then every ov_* name its CMake files use.
core_cmake=$(find core -name CMakeLists.txt | sort)
# shellcheck disable=SC2086
own=$( (sed -n 's/.*orvanel_module([[:space:]]*\([A-Za-z0-9_]*\).*/ov_\1/p' $core_cmake
        echo ov_phone_sim) | sort -u)
for file in $core_cmake; do
  # Comments are not looked at.
  code=$(sed 's/#.*//' "$file")
  printf '%s\n' "$code" | grep -n -o 'ov_[A-Za-z0-9_]*' | while IFS=: read -r line name; do
    if ! printf '%s\n' "$own" | grep -qx "$name"; then
      echo "$file:$line links $name, which is not a module of core" >>"$faults"
    fi
  done
  printf '%s\n' "$code" | grep -n '\(^\|[^A-Za-z0-9_]\)\(platform\|app/src\)/' |
    while IFS=: read -r line _; do
      echo "$file:$line names a folder outside core" >>"$faults"
    done
done

if [ -s "$faults" ]; then
  echo "core/ reaches outside itself (declare the interface in core/src/ports and implement it in platform/):"
  cat "$faults"
  exit 1
fi
echo "core/ stands alone"
