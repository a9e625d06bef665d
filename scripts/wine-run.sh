#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, quietly and in one Wine
# folder (WINEPREFIX) per test run: SENDARBOR_WINEPREFIX when set, else a
# folder of its own in the temporary folder. CMake uses this script to run
# the Windows tests (CMAKE_CROSSCOMPILING_EMULATOR, cmake/mingw-w64.cmake).
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
export WINEPREFIX="${SENDARBOR_WINEPREFIX:-${TMPDIR:-/tmp}/sendarbor-wine}"
# No .NET or HTML engine to install into a new prefix, and no debug chatter.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
if command -v wine >/dev/null 2>&1; then
  exec wine "$@"
fi
exec /usr/lib/wine/wine64 "$@"
