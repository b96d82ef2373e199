#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Wine stack tests' own prefix, win64, unless it is already made:
#   make-prefix.sh PREFIX WINE64
# winebus starts its hidraw bus only when its SDL bus is off or fails, so
# the SDL bus is turned off: the tests must not depend on whether libSDL2 is
# installed.
set -eu
prefix=$1
wine64=$2
server=$(dirname "$wine64")/wineserver
[ -f "$prefix/.zoriolib-made" ] && exit 0

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all HOME="$prefix.home"
mkdir -p "$HOME"
"$server" -k 2>/dev/null || true
"$server" -w
rm -rf "$prefix"
# Server and services outlive wineboot: their output goes to a log, which
# would otherwise hold the caller's open until they end.
status=0
{
    "$wine64" wineboot --init &&
    "$wine64" reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f
} </dev/null >"$prefix.log" 2>&1 || status=$?
"$server" -k 2>/dev/null || true
"$server" -w
if [ $status -ne 0 ]; then
    cat "$prefix.log"
    exit $status
fi
touch "$prefix/.zoriolib-made"
echo "made $prefix"
