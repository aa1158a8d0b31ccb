#!/usr/bin/env bash
# Compares the app's SHA-256 with sha256sum on a 200 MB file of random bytes (warm page cache).
# Usage: tools/bench/sha256.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
bench="$build/tools/sha256_bench"
[ -x "$bench" ] || { echo "build the target sha256_bench first: cmake --build $build --target sha256_bench" >&2; exit 1; }

file=$(mktemp)
trap 'rm -f "$file"' EXIT
head -c 200000000 /dev/urandom > "$file"
cat "$file" > /dev/null

echo "app:       $("$bench" "$file" 3)"
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  digest=$(sha256sum "$file" | cut -d' ' -f1)
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  best=$(awk -v s="$seconds" -v b="${best:-$seconds}" 'BEGIN { print (s < b ? s : b) }')
done
echo "sha256sum: $digest  best of 3: $best s, $(awk -v b="$best" 'BEGIN { printf "%.1f", 200000000 / 1048576 / b }') MiB/s"
