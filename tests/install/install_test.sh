#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, or builds and runs a small client
# of the installed library the way a developer would.
#   install_test.sh install BUILD_DIR WORK_DIR CONFIG
#   install_test.sh find-package WORK_DIR CONSUMER_SOURCE_DIR
#   install_test.sh pkg-config WORK_DIR CONSUMER_SOURCE_DIR PKG_CONFIG
#   install_test.sh subdirectory WORK_DIR PROJECT_SOURCE_DIR CONSUMER_PROJECT_DIR
#   install_test.sh uninstall BUILD_DIR WORK_DIR CONFIG
# CC and CFLAGS name the C compiler and its flags, CXX and CXXFLAGS the C++
# compiler and its.
set -euo pipefail

# The client runs against an empty faked sysfs, so a board plugged into this
# machine cannot change what it prints.
run_client() {
    local empty="$work/empty-sysfs"
    mkdir -p "$empty"
    local out
    out=$(UMOCKDEV_DIR="$empty" umockdev-wrapper "$@")
    if [[ "$out" != "-1" ]]; then
        echo "the client printed '$out', expected '-1'" >&2
        exit 1
    fi
}

# The C++ reader: against an empty faked sysfs it says no board was found,
# with the library's words; against a simulated board (the installed
# zorsim) it reads the pin.
run_reader() {
    local reader=$1 empty="$work/empty-sysfs" out
    mkdir -p "$empty"
    out=$(UMOCKDEV_DIR="$empty" umockdev-wrapper "$reader" || true)
    if [[ "$out" != "no board found (-2)" ]]; then
        echo "the C++ reader printed '$out' with no board" >&2
        exit 1
    fi
    out=$("$work/prefix/bin/zorsim" --pin 1.0=1 -- "$reader")
    if [[ "$out" != "1.0=1" ]]; then
        echo "the C++ reader printed '$out' with pin 1.0 high" >&2
        exit 1
    fi
}

mode=$1
case $mode in
install)
    build=$2 work=$3 config=$4
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$work/prefix" --config "$config" >/dev/null
    ;;
find-package)
    work=$2 source=$3
    out="$work/find-package"
    rm -rf "$out"
    cmake -S "$source" -B "$out" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="${CFLAGS:-}" \
        -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" >/dev/null
    found=$(sed -n 's/^zoriolib_DIR:PATH=//p' "$out/CMakeCache.txt")
    if [[ "$found" != "$work/prefix/"* ]]; then
        echo "find_package took zoriolib from '$found', not from the scratch prefix" >&2
        exit 1
    fi
    cmake --build "$out" >/dev/null
    run_client "$out/consumer"
    run_reader "$out/reader"
    ;;
pkg-config)
    work=$2 source=$3 pkgconfig=$4
    out="$work/pkg-config"
    rm -rf "$out"
    mkdir -p "$out"
    export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
    # Word splitting of the flags is intended.
    # shellcheck disable=SC2046
    "$CC" ${CFLAGS:-} -std=c99 -pedantic-errors "$source/main.c" -o "$out/consumer" $("$pkgconfig" --cflags --libs zoriolib)
    # shellcheck disable=SC2046
    "$CXX" ${CXXFLAGS:-} -std=c++17 -Wall -Wextra -pedantic -Werror "$source/reader.cpp" -o "$out/reader" \
        $("$pkgconfig" --cflags --libs zoriolib)
    LD_LIBRARY_PATH="$work/prefix/lib" run_client "$out/consumer"
    LD_LIBRARY_PATH="$work/prefix/lib" run_reader "$out/reader"
    ;;
subdirectory)
    work=$2 project=$3 source=$4
    out="$work/build"
    rm -rf "$work"
    mkdir -p "$work"
    cmake -S "$source" -B "$out" -DZORIOLIB_SOURCE_DIR="$project" \
        -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CFLAGS:-}" >/dev/null
    # Only the library: nothing that would need umockdev or GoogleTest. The
    # help lists targets and object files, whose paths hold the source
    # folder's name: only the names without a slash are targets.
    if grep -qE '^(UMOCKDEV|GTest)_' "$out/CMakeCache.txt" ||
       [[ -n "$(cmake --build "$out" --target help | grep -E '^\.\.\. [^/]*(zorprobe|zorsim|zorctl|_test)[^/]*$')" ]]; then
        echo "add_subdirectory brought in more than the library" >&2
        exit 1
    fi
    cmake --build "$out" >/dev/null
    run_client "$out/consumer"
    ;;
uninstall)
    # The uninstall target takes away what the install put in place, byte
    # code Python wrote beside the modules included, and nothing else.
    build=$2 work=$3 config=$4
    prefix="$work/prefix"
    rm -rf "$work"
    mkdir -p "$prefix/share"
    echo "someone else's" >"$prefix/share/not-ours"
    cmake --install "$build" --prefix "$prefix" --config "$config" >/dev/null
    find "$prefix" -type d -name zoriolib -path "*-packages/*" -exec /usr/bin/python3 -m compileall -q {} + >/dev/null
    [[ -n "$(find "$prefix" -name "*.pyc")" ]] || { echo "no byte code to clean up" >&2; exit 1; }
    cmake --build "$build" --target uninstall --config "$config" >/dev/null
    left=$(cd "$prefix" && find . -not -type d | sort)
    if [[ "$left" != "./share/not-ours" ]]; then
        echo "after uninstall the prefix holds:" >&2
        echo "$left" >&2
        exit 1
    fi
    ours=$(find "$prefix" -name "*zoriolib*" -o -name __pycache__)
    if [[ -n "$ours" ]]; then
        echo "folders of ours are left:" >&2
        echo "$ours" >&2
        exit 1
    fi
    ;;
*)
    echo "unknown mode '$mode'" >&2
    exit 2
    ;;
esac
