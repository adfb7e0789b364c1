#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice:
# a normal build, then one with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
unset QUILLOW_EMULATOR

scripts/build.sh build
(cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
scripts/build.sh build-asan -DQUILLOW_SANITIZE=ON -DQUILLOW_BENCH=OFF
(cd build-asan && ctest --output-on-failure --timeout 600 -j"$(nproc)")
