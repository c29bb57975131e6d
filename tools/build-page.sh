#!/usr/bin/env bash
# Builds the page into a folder of the build tree:
#   build-page.sh <page source folder> <output folder>
# Installs the page's npm packages from the lock file first when they are
# missing or older than the lock file.
set -euo pipefail
page=$1
out=$2
cd "$page"
(
  flock 9
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
) 9<package-lock.json
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn
