# SPDX-License-Identifier: MIT
"""What pyproject.toml cannot say: the version, which is the project's, and
whether the wheel carries the shared library (then it is for one platform)
or not (then it is for any, and the module loads the system's library)."""

import os
import re

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "zoriolib")
BUILT = os.path.join(PACKAGE, "_build.py")  # the build's package has one, written by CMake
OWN_LIBRARY = any(os.path.exists(os.path.join(PACKAGE, name)) for name in ("libzoriolib.so.1", "zoriolib.dll"))


def version():
    if os.path.exists(BUILT):
        namespace = {}
        with open(BUILT, encoding="utf-8") as f:
            exec(f.read(), namespace)
        return namespace["VERSION"]
    # The source tree: the project's own version, from its CMakeLists.txt.
    try:
        with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(zoriolib\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        found = None
    if found is None:
        raise SystemExit("zoriolib: no version: build from the source tree's python/ folder, or the build's "
                         "(cmake --build BUILD --target python_wheel)")
    return found.group(1)


class BuildPy(build_py):
    """Writes the source tree's _build.py: the version, and no library of
    its own, so that the system's is loaded."""

    def run(self):
        super().run()
        if not os.path.exists(BUILT):
            target = os.path.join(self.build_lib, "zoriolib", "_build.py")
            with open(target, "w", encoding="utf-8") as f:
                f.write(f"# Written by setup.py.\nVERSION = {version()!r}\nLIBRARY_DIR = None\n")


commands = {"build_py": BuildPy}
try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # only an sdist can be made then
    pass
else:
    class BdistWheel(bdist_wheel):
        """With the library inside, the wheel is for this platform and any
        Python 3: the library is loaded through ctypes, not built for one
        Python."""

        def get_tag(self):
            python, abi, platform = super().get_tag()
            return ("py3", "none", platform) if OWN_LIBRARY else (python, abi, platform)

    commands["bdist_wheel"] = BdistWheel



class WithLibrary(Distribution):
    """A distribution with the library inside installs where the platform's
    modules go, and its wheel is not pure."""

    def has_ext_modules(self):
        return OWN_LIBRARY


setup(version=version(), cmdclass=commands, distclass=WithLibrary)
