#!/usr/bin/env bash
# Times the app's whole reading of a package against the extraction tool's reading of it: a
# 127 MB package of two bundles, each a 60 MiB incompressible binary, 36 MB of compressible data
# and 2000 small files (warm page cache).
# Usage: tools/bench/archive.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
bench="$build/tools/archive_bench"
[ -x "$bench" ] || { echo "build the target archive_bench first: cmake --build $build --target archive_bench" >&2; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 - "$folder/package.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for bundle in ("Tarvo Verb.component", "Tarvo Verb.vst3"):
        z.writestr(bundle + "/Contents/MacOS/binary", os.urandom(60 << 20))
        z.writestr(bundle + "/Contents/Resources/presets.bin", b"preset data " * 3_000_000)
        for i in range(2000):
            z.writestr(f"{bundle}/Contents/Resources/p/{i}.txt", f"preset {i}\n" * 50)
PY
cat "$folder/package.zip" > /dev/null

echo "app:    $("$bench" "$folder/package.zip" 3)"
start=$(date +%s.%N)
bsdtar -x -O -f "$folder/package.zip" > /dev/null
echo "bsdtar: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }') s to read it to /dev/null"
