# SPDX-License-Identifier: MIT
"""What a user meets where the udev rule is missing: a board node that
refuses them. Root opens any node, so these run as nobody (or as the user
running the tests), zorsim too, from copies of the programs and the package
that user can reach."""

import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

from conftest import PYTHON, ZORSIM, package_copy, script

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "example.py")


@pytest.fixture
def as_user():
    # Out of pytest's own folder, which only its user may enter.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zoriolib-as-user."))
    os.chmod(folder, 0o755)
    shutil.copy(ZORSIM, folder / "zorsim")
    shutil.copy(os.environ["ZORIOLIB"], folder / "libzoriolib.so.1")
    shutil.copy(EXAMPLE, folder / "example.py")
    package_copy(str(folder), "..")
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o755)
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else pwd.getpwuid(os.geteuid())

    def run(command):
        # A local seat would change what doctor advises; these sessions have none.
        args = [str(folder / "zorsim"), "--denied", "--", *command]
        if os.geteuid() == 0:
            args = ["/usr/bin/setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                    "--", *args]
        env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(folder), "PYTHONDONTWRITEBYTECODE": "1",
               "TMPDIR": "/tmp"}
        return subprocess.run(args, env=env, cwd=folder, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
    yield run
    shutil.rmtree(folder)


def test_list_and_open_say_permission_and_name_zorctl_doctor(as_user):
    r = as_user(script("""
        import errno, zoriolib
        for info in zoriolib.list():
            print(info.path, info.usable, info.state == zoriolib.Code.ACCESS, info.errno == errno.EACCES, info.reason)
        for which in (None, 0, "/dev/hidraw0"):
            try:
                zoriolib.open(which)
            except zoriolib.AccessDenied as e:
                print(isinstance(e, PermissionError), e.errno == errno.EACCES, e)
    """))
    assert r.returncode == 0, r.stderr
    denied = ("True True /dev/hidraw0: a board, but it cannot be opened: Permission denied; "
              "'zorctl doctor' tells why and how to fix it")
    assert r.stdout.splitlines() == ["/dev/hidraw0 False True True cannot be opened: Permission denied"] + [denied] * 3


def test_the_example_says_why(as_user):
    r = as_user([PYTHON, "example.py"])
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == ("cannot use the board: /dev/hidraw0: a board, but it cannot be opened: Permission denied; "
                        "'zorctl doctor' tells why and how to fix it\n")
