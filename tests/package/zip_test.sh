#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip, made from the build by CPack as a user would, then:
#   zip_test.sh make WORK CPACK CONFIG ARCH
#       makes and unpacks it into WORK/unpacked, and checks what it holds;
#   zip_test.sh msvc-client WORK CC LLD_LINK OBJDUMP CHECK_IMPORTS NAME,NAME... [WINE_RUN...]
#       links a client with lld-link (which follows Microsoft's linker) against the zip's
#       zoriolib.lib, checks the names it imports, and runs it beside the
#       zip's DLL under WINE_RUN, when given;
#   zip_test.sh zorprobe WORK DRIVER_DIR WINE_RUN...
#       runs the zip's own zorprobe.exe and zoriolib.dll against simulated
#       boards: the Windows tests' board driver and stand-in DLLs are copied
#       beside them, and the driver's zorprobe group runs zorprobe.exe from
#       its own folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode=$1 work=$2
shift 2
fail() { echo "FAILED: $*" >&2; exit 1; }
unpacked="$work/unpacked"

case $mode in
make)
  cpack=$1 config=$2 arch=$3
  rm -rf "$work"
  mkdir -p "$work"
  "$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
  zips=("$work"/out/*.zip)
  [ ${#zips[@]} -eq 1 ] || fail "cpack made ${zips[*]}"
  name=$(basename "${zips[0]}" .zip)
  [[ "$name" == zoriolib-*-windows-"$arch" ]] || fail "the zip is named $name"
  mkdir "$work/tree"
  (cd "$work/tree" && cmake -E tar xf "${zips[0]}")
  mv "$work/tree/$name" "$unpacked"
  expected="LICENSE.txt README.txt bin/zoriolib.dll bin/zorprobe.exe bin/zorctl.exe include/zoriolib.h include/zor.h include/zor.hpp
            lib/zoriolib.lib lib/libzoriolib.dll.a lib/pkgconfig/zoriolib.pc
            lib/cmake/zoriolib/zoriolibConfig.cmake lib/cmake/zoriolib/zoriolibConfigVersion.cmake
            lib/cmake/zoriolib/zoriolibTargets.cmake lib/cmake/zoriolib/zoriolibTargets-release.cmake
            python/example.py python/zoriolib/__init__.py python/zoriolib/_native.py python/zoriolib/_build.py
            python/zoriolib/classic.py python/zoriolib/py.typed"
  expected=$(printf '%s\n' $expected | sort)
  actual=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)
  [ "$actual" = "$expected" ] || fail "the zip holds
$actual
instead of
$expected"
  # The module finds the DLL in bin/, beside its own folder.
  grep -q '^LIBRARY_DIR = "../../bin"$' "$unpacked/python/zoriolib/_build.py" ||
    fail "_build.py: $(cat "$unpacked/python/zoriolib/_build.py")"
  grep -q $'\r$' "$unpacked/README.txt" || fail "README.txt has no Windows line ends"
  echo "$name.zip holds:"
  (cd "$unpacked" && find . -type f -printf '  %P %s\n' | sort)
  ;;

msvc-client)
  cc=$1 lld_link=$2 objdump=$3 check_imports=$4 expected_imports=$5
  shift 5
  [ -x "$lld_link" ] || fail "lld-link is missing (Debian package lld)"
  client="$work/msvc-client"
  rm -rf "$client"
  mkdir -p "$client"
  # kernel32's import library, made the way the zip's is, from a .def of
  # the five functions the client calls: nothing of MinGW's goes into the
  # link, and on 32-bit every object in it is marked safe for /SAFESEH,
  # which lld-link demands there as Visual Studio does.
  tools=${cc%gcc}
  if [[ "$(basename "$tools")" == i686-* ]]; then
    names="GetStdHandle@4 WriteFile@20 lstrlenA@4 lstrcmpA@8 ExitProcess@4" machine=i386
  else
    names="GetStdHandle WriteFile lstrlenA lstrcmpA ExitProcess" machine=i386:x86-64
  fi
  printf 'LIBRARY kernel32.dll\nEXPORTS\n' >"$client/kernel32.def"
  printf '%s\n' $names >>"$client/kernel32.def"
  "${tools}dlltool" -k -m "$machine" -d "$client/kernel32.def" -l "$client/kernel32.lib"
  if [[ "$(basename "$tools")" == i686-* ]]; then
    "${tools}objcopy" --add-symbol @feat.00=1,local "$client/kernel32.lib"
  fi
  "$cc" -c -Os -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables -fno-ident \
    -I "$unpacked/include" "$here/msvc_client.c" -o "$client/client.obj"
  "$lld_link" -nologo -entry:Start -subsystem:console -nodefaultlib -out:"$client/client.exe" \
    "$client/client.obj" "$unpacked/lib/zoriolib.lib" "$client/kernel32.lib"
  cmake -DOBJDUMP="$objdump" -DEXE="$client/client.exe" -DEXPECTED="${expected_imports//,/;}" -P "$check_imports"
  if [ $# -eq 0 ]; then
    echo "linked; not run: no Wine of this width here"
    exit 0
  fi
  cp "$unpacked/bin/zoriolib.dll" "$client/"
  out=$("$@" "$client/client.exe" | tr -d '\r')
  echo "$out"
  [ "$out" = "all calls returned as documented" ] || fail "the client printed '$out'"
  ;;

zorprobe)
  driver_dir=$1
  shift
  run="$work/zorprobe-run"
  rm -rf "$run"
  cp -r "$unpacked/bin" "$run"
  # Only the driver and the stand-ins; the programs and the DLL are the zip's.
  cp "$driver_dir/windows_test.exe" "$driver_dir/hid.dll" "$driver_dir/setupapi.dll" "$run/"
  "$@" "$run/windows_test.exe" --gtest_filter='Zorprobe.*'
  ;;

*)
  fail "unknown mode '$mode'"
  ;;
esac
