#!/bin/bash
# SPDX-License-Identifier: MIT
# Part of deb_test.sh, run in the throwaway root: installs the packages the
# way a user does, uses what they installed, and removes them again.
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -q -y -o Dpkg::Use-Pty=0 -o APT::Sandbox::User=root)
packages=(libzoriolib1 libzoriolib-dev zoriolib-tools zorsim python3-zoriolib)
py=/usr/lib/python3/dist-packages/zoriolib

# Their dependencies are installed for the build already.
"${apt[@]}" --no-install-recommends install /tmp/packages/*.deb >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; fail "apt-get install"; }
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "$package is not installed"
done

# The trigger brought the library into the loader's cache; zorprobe finds it
# there, with no search path of its own.
ldconfig -p | grep -E "libzoriolib\.so\.1 .*=> /(usr/)?lib/" >/dev/null || fail "libzoriolib.so.1 is not in the loader's cache"
ldd /usr/bin/zorprobe | grep -E "libzoriolib\.so\.1 => /(usr/)?lib/" >/dev/null || fail "zorprobe: $(ldd /usr/bin/zorprobe)"
! readelf -d /usr/bin/zorprobe | grep -E "RPATH|RUNPATH" >/dev/null || fail "zorprobe carries a library search path"

# The tools, the module and a client built against the development files,
# each against a simulated board whose pin 1.0 is high.
expect() {
  local want=$1 out
  shift
  out=$(zorsim --pin 1.0=1 -- "$@" 2>&1) || fail "$* ended with $?: $out"
  [[ "$out" == *"$want"* ]] || fail "$* printed '$out', not '$want'"
}
expect "Value read from ZOR device: 1" zorprobe
expect "1.0=1" zorctl get 1.0
expect "1.0 = 1" python3 /usr/share/doc/python3-zoriolib/examples/example.py
version=$(dpkg-query -W -f='${Version}' libzoriolib1)
[ "$(python3 -c 'import zoriolib; print(zoriolib.__version__, zoriolib.__file__)')" = \
  "$version $py/__init__.py" ] || fail "python3 imports another zoriolib"
ls "$py"/__pycache__/*.pyc >/dev/null 2>&1 || fail "postinst did not byte-compile the module"
cc -std=c99 /tmp/consumer/main.c -o /tmp/pkg-config-client $(pkg-config --cflags --libs zoriolib)
cmake -S /tmp/consumer -B /tmp/cmake-client >/tmp/cmake.log 2>&1 && cmake --build /tmp/cmake-client >>/tmp/cmake.log 2>&1 ||
  { cat /tmp/cmake.log; fail "find_package(zoriolib) against the installed package"; }
for client in /tmp/pkg-config-client /tmp/cmake-client/consumer; do
  out=$(zorsim -- "$client")
  [ "$out" != "-1" ] && [ "$out" -ge 0 ] || fail "$client found no board: '$out'"
done

# The manual pages: found by name, and rendered without a warning. Unless
# this machine's dpkg is told to leave manual pages out, as slim container
# images do.
pages=(zorprobe zorctl zorsim "3 zoriolib")
if grep -rqsE '^path-exclude[= ]+/usr/share/man/' /etc/dpkg/dpkg.cfg.d; then
  echo "Not checked: the manual pages (dpkg here leaves /usr/share/man out)"
  pages=()
fi
for page in "${pages[@]}"; do
  # Word splitting of "3 zoriolib" is intended.
  # shellcheck disable=SC2086
  man -w $page | grep "^/usr/share/man/" >/dev/null || fail "man does not find $page"
  # shellcheck disable=SC2086
  warnings=$(MANWIDTH=80 man --warnings $page 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
if [ ${#pages[@]} -gt 0 ]; then
  MANWIDTH=80 MANPAGER=cat man zorprobe | grep "zorprobe - exercise the first ZOR" >/dev/null || fail "man zorprobe shows another page"
fi

# As Python leaves it after a run as root, byte code and all.
python3 -c 'import zoriolib' >/dev/null
"${apt[@]}" remove "${packages[@]}" >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "apt-get remove"; }
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || [ "$status" = "deinstall ok not-installed" ] ||
    fail "$package is still '$status' after apt remove"
done
[ ! -e "$py" ] || fail "$py is still there: $(find "$py")"
echo "installed, used and removed: ${packages[*]}"
