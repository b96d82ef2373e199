#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages end to end: builds them as a user would (the deb
# preset), checks what each holds and declares, runs lintian, then installs
# them with apt into a throwaway root (an overlay over / in a private mount
# namespace, so this machine is never touched), uses them there, removes
# them and checks that nothing is left behind.
#   deb_test.sh SOURCE_DIR WORK_DIR CMAKE CPACK
# Installing needs root; without it the test ends as skipped (77) after the
# checks that need none.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = --in-namespace ]; then
  exec "$here/deb_root.sh" "${@:2}"
fi

source=$1 work=$2 cmake=$3 cpack=$4
build="$work/build" out="$work/packages"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs a step with its output in a log, shown only when it fails.
quiet() {
  local log="$work/$1.log"
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# --- build -------------------------------------------------------------------
start=$SECONDS
(cd "$source" && quiet configure "$cmake" --preset deb -B "$build")
quiet build "$cmake" --build "$build"
quiet cpack "$cpack" --config "$build/CPackConfig.cmake" -B "$out"
echo "built the packages in $((SECONDS - start)) s"

# --- contents ------------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
runtime=libzoriolib1 dev=libzoriolib-dev tools=zoriolib-tools sim=zorsim python=python3-zoriolib
py=usr/lib/python3/dist-packages/zoriolib

# Every file and link of each package; folders left out.
declare -A files=(
  [$runtime]="usr/lib/$ma/libzoriolib.so.1 usr/lib/$ma/libzoriolib.so.$version"
  [$dev]="usr/include/zoriolib.h usr/include/zor.h usr/include/zor.hpp usr/lib/$ma/libzoriolib.so
          usr/lib/$ma/cmake/zoriolib/zoriolibConfig.cmake usr/lib/$ma/cmake/zoriolib/zoriolibConfigVersion.cmake
          usr/lib/$ma/cmake/zoriolib/zoriolibTargets.cmake usr/lib/$ma/cmake/zoriolib/zoriolibTargets-release.cmake
          usr/lib/$ma/pkgconfig/zoriolib.pc usr/share/man/man3/zoriolib.3.gz usr/share/man/man3/zor.3.gz"
  [$tools]="usr/bin/zorprobe usr/bin/zorctl usr/lib/udev/rules.d/70-zoriolib.rules
            usr/share/man/man1/zorprobe.1.gz usr/share/man/man1/zorctl.1.gz"
  [$sim]="usr/bin/zorsim usr/share/man/man1/zorsim.1.gz"
  [$python]="$py/__init__.py $py/_native.py $py/_build.py $py/classic.py $py/py.typed
            usr/share/doc/$python/examples/example.py"
)
# Our own packages each depends on, at this very version, and others.
declare -A depends=(
  [$runtime]="libc6"
  [$dev]="$runtime (= $version)"
  [$tools]="$runtime (= $version)|libc6"
  [$sim]="umockdev|libumockdev0|libglib2.0-0"
  [$python]="$runtime (= $version)|python3"
)
declare -A sections=([$runtime]=libs [$dev]=libdevel [$tools]=electronics [$sim]=devel [$python]=python)

listed=$(cd "$out" && ls ./*.deb | sed 's|^\./||' | sort)
wanted=$(for p in "${!files[@]}"; do echo "${p}_${version}_${arch}.deb"; done | sort)
[ "$listed" = "$wanted" ] || fail "the packages are
$listed
instead of
$wanted"

for package in "${!files[@]}"; do
  deb="$out/${package}_${version}_${arch}.deb"
  expected=$(for f in ${files[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
               echo "./$f"; done | sort)
  actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
  [ "$actual" = "$expected" ] || fail "$package holds
$actual
instead of
$expected"
  field() { dpkg-deb --field "$deb" "$1"; }
  IFS='|' read -ra needs <<<"${depends[$package]}"
  for need in "${needs[@]}"; do
    [[ ", $(field Depends), " == *", $need"[\ ,]* ]] || fail "$package: Depends '$(field Depends)' lacks '$need'"
  done
  [ "$(field Section)" = "${sections[$package]}" ] || fail "$package: Section '$(field Section)'"
  [ "$(field Description | wc -l)" -ge 3 ] || fail "$package: no extended description"
done

# The library's package: an ldconfig trigger and no maintainer script, and
# its symbols file lists exactly what the library exports.
deb="$out/${runtime}_${version}_${arch}.deb"
control="$work/control-runtime"
dpkg-deb --control "$deb" "$control"
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] || fail "$runtime: triggers: $(cat "$control/triggers")"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "$runtime has a $script"
done
dpkg-deb --extract "$deb" "$work/runtime"
exported=$(nm -D --defined-only "$work/runtime/usr/lib/$ma/libzoriolib.so.$version" | awk '{ print $3 }' | sort)
declared=$(sed -n 's/^ \([A-Za-z_]*\)@Base .*/\1/p' "$control/symbols" | sort)
[ "$exported" = "$declared" ] || fail "the symbols file lists
$declared
but the library exports
$exported"

# --- lintian ---------------------------------------------------------------------
lintian --fail-on error --pedantic -I "$out"/*.deb 2>&1 | tee "$work/lintian.txt" || fail "lintian reported errors"

# --- install, use, remove ----------------------------------------------------------
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "Skipped installing the packages: that needs root and a mount namespace of its own"
  exit 77
fi
start=$SECONDS
status=0
unshare --mount --propagation private "$0" --in-namespace "$work" "$out" "$source/tests/install/consumer" || status=$?
[ $status -eq 0 ] && echo "installed, used and removed the packages in $((SECONDS - start)) s"
exit $status
