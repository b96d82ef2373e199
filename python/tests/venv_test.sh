#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wheel as a user installs it: into a fresh venv, offline, then the
# example run under zorsim from a folder outside the tree with an empty
# environment; the library the process loaded must be the venv's own.
#   venv_test.sh PYTHON WHEEL ZORSIM EXAMPLE WHEEL_CONTENTS
set -euo pipefail
python=$1 wheel=$2 zorsim=$3 example=$4 contents=$5
fail() { echo "FAILED: $*" >&2; exit 1; }

"$python" "$contents" "$wheel" libzoriolib.so.1 "$(basename "$wheel" .whl | sed 's/.*-py3-none-//')"

work=$(mktemp -d /tmp/zoriolib-venv.XXXXXX)
trap 'rm -rf "$work"' EXIT
clean=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)
"${clean[@]}" "$python" -m venv "$work/venv"
"${clean[@]}" "$work/venv/bin/python" -m pip install --no-index --disable-pip-version-check -q "$wheel" ||
  fail "pip install --no-index $wheel"
site=$("${clean[@]}" "$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')

mkdir "$work/run"
cp "$example" "$work/run/example.py"
# The example, then which zoriolib libraries the same process has mapped.
cat >"$work/run/check.py" <<'PY'
import runpy
import zoriolib
runpy.run_path("example.py", run_name="__main__")
with open("/proc/self/maps") as maps:
    loaded = sorted({line.split()[-1] for line in maps if "libzoriolib" in line})
print("module:", zoriolib.__file__)
print("libraries:", " ".join(loaded))
PY
out=$(cd "$work/run" && "${clean[@]}" "$zorsim" --pin 1.0=1 -- "$work/venv/bin/python" check.py 2>&1) ||
  fail "the example under zorsim: $out"
echo "$out"
expected="1.0 = 1
module: $site/zoriolib/__init__.py
libraries: $site/zoriolib/libzoriolib.so.1"
[ "$out" = "$expected" ] || fail "expected:
$expected"

# Without a board the example says so, and names zorctl doctor.
out=$(cd "$work/run" && "${clean[@]}" "$zorsim" --release 0x0002 -- "$work/venv/bin/python" example.py 2>&1) &&
  fail "the example ended well without a board: $out"
[[ "$out" == *"zorctl doctor"* ]] || fail "without a board the example printed: $out"
echo "without a board: $out"
