#!/usr/bin/env bash
# Installs what is missing, builds, and starts one of the programs.
#   scripts/run.sh [PROGRAM] [--hardware]
#   PROGRAM: quillow32 (default), quillow31 or quillow119
#   without --hardware: on the emulated reader (QUILLOW_EMULATOR, default: a
#   sample cartridge; quillow119 gets a reader with firmware 1.19)
#   --hardware: on a real reader attached by USB
set -euo pipefail
cd "$(dirname "$0")/.."
program=quillow32
hardware=0
for arg in "$@"; do
  case "$arg" in
    quillow32|quillow31|quillow119) program=$arg ;;
    --hardware) hardware=1 ;;
    *) echo "usage: scripts/run.sh [quillow32|quillow31|quillow119] [--hardware]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
BUILD_TARGET=$program scripts/build.sh build
if [ "$hardware" = 1 ]; then
  unset QUILLOW_EMULATOR
elif [ "$program" = quillow119 ]; then
  export QUILLOW_EMULATOR="${QUILLOW_EMULATOR:-firmware=0119,cart=rom,save=sram:32768}"
else
  export QUILLOW_EMULATOR="${QUILLOW_EMULATOR:-cart=rom,save=sram:32768}"
fi
case "$program" in
  quillow32) exec build/app32/quillow32 ;;
  quillow31) exec build/app31/quillow31 ;;
  quillow119) exec build/app119/quillow119 ;;
esac
