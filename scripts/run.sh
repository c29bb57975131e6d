#!/usr/bin/env bash
# Starts the application from a build folder.
set -euo pipefail
BUILD=${1:-build}
exec "$BUILD/src/main/quillmarsh" "${@:2}"
