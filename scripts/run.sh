#!/usr/bin/env bash
# Installs what is missing, builds, and starts quillow32.
#   scripts/run.sh             on the emulated reader (QUILLOW_EMULATOR, default: a sample cartridge)
#   scripts/run.sh --hardware  on a real reader attached by USB
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_TARGET=quillow32 scripts/build.sh build
if [ "${1:-}" = "--hardware" ]; then
  unset QUILLOW_EMULATOR
else
  export QUILLOW_EMULATOR="${QUILLOW_EMULATOR:-cart=rom,save=sram:32768}"
fi
exec build/app32/quillow32
