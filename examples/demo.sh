#!/usr/bin/env bash
# Runs the example programs of a build directory.
set -euo pipefail
build=${1:-build}
for ex in "$build"/examples/trl_*_example; do
  [ -x "$ex" ] && "$ex"
done
