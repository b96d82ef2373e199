# SPDX-License-Identifier: MIT
"""Checks what the wheel holds and says: the package with the shared library
inside and a _build.py that loads it from there, tagged for the platform and
any Python 3.
    wheel_contents.py WHEEL LIBRARY_NAME PLATFORM"""

import sys
import zipfile

wheel, library, platform = sys.argv[1:4]
with zipfile.ZipFile(wheel) as z:
    names = sorted(n for n in z.namelist() if not n.startswith("zoriolib-"))
    expected = sorted(f"zoriolib/{n}" for n in
                      ("__init__.py", "_build.py", "_native.py", "classic.py", "py.typed", library))
    build = z.read("zoriolib/_build.py").decode()
    info = next(n for n in z.namelist() if n.endswith(".dist-info/WHEEL"))
    tags = [line.split(": ", 1)[1] for line in z.read(info).decode().splitlines() if line.startswith("Tag: ")]
    root = [line for line in z.read(info).decode().splitlines() if line.startswith("Root-Is-Purelib: ")]
failures = []
if names != expected:
    failures.append(f"the wheel holds {names}, not {expected}")
if 'LIBRARY_DIR = "."' not in build.splitlines():
    failures.append(f"its _build.py is:\n{build}")
if tags != [f"py3-none-{platform}"]:
    failures.append(f"its tags are {tags}, not py3-none-{platform}")
if root != ["Root-Is-Purelib: false"]:
    failures.append(f"it says {root}")
if failures:
    sys.exit("\n".join(failures))
print(f"{wheel}: {', '.join(names)}; py3-none-{platform}")
