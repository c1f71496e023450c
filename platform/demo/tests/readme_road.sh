#!/bin/sh
# Runs the sh block of README.md's "One road by hand", as a user pastes it at
# the top of the checkout, against a build tree.
#   readme_road.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
block=$(mktemp /tmp/readme_road_XXXXXX)
trap 'rm -f "$block"' EXIT
awk '/^## One road by hand/ { section = 1; next }
     section && /^## / { exit }
     section && /^```sh$/ { inblock = 1; next }
     inblock && /^```$/ { exit }
     inblock { print }' "$src/README.md" > "$block"
if [ ! -s "$block" ]; then
  echo "readme_road.sh: README.md has no sh block under \"One road by hand\"" >&2
  exit 1
fi
cd "$src"
B=$build sh "$block"
