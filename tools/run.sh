#!/usr/bin/env bash
# Starts the app from the build tree.
set -euo pipefail
build=${1:-build}
exec "$build/manager/BrevatonAccess_artefacts/Release/BrevatonAccess"
