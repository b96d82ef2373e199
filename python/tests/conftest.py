# SPDX-License-Identifier: MIT
"""Runs snippets of Python under zorsim, whose simulated boards the package
then finds; each gets a fresh process, as a user's script would."""

import json
import os
import re
import shutil
import subprocess
import textwrap

import pytest

ZORSIM = os.environ.get("ZORSIM", "zorsim")
PYTHON = "/usr/bin/python3"


class Result:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        self.err = err

    def json(self):
        return json.loads(self.out)

    def sent(self):
        """The reports the boards received, in order, as zorsim traced
        them: "00 02 BF" each."""
        found = re.findall(r"^(?:hidraw\d+: )?host -> board (.. .. ..)", self.err, re.M)
        return found

    def reads(self):
        """The pins read, as "P.B" in the order of the reads, from the read
        requests: one or two for each read, the second with the other
        opcode."""
        reads, last = [], None
        for report in self.sent():
            command, mask = int(report[3:5], 16), int(report[6:8], 16)
            if command & 0x0F not in (6, 7) or bin(mask).count("1") != 1:
                continue
            pin = f"{command >> 4}.{mask.bit_length() - 1}"
            if last is not None and last[0] == pin and last[1] != command & 0x0F and not last[2]:
                last = (pin, command & 0x0F, True)
                continue
            reads.append(pin)
            last = (pin, command & 0x0F, False)
        return reads

    def messages(self):
        """Standard error without zorsim's trace."""
        return "".join(line for line in self.err.splitlines(keepends=True)
                       if not re.match(r"(hidraw\d+: )?(host -> board|board -> host) ", line))


def script(code):
    return [PYTHON, "-c", textwrap.dedent(code)]


@pytest.fixture
def run():
    """run(code, *zorsim_options): the code under zorsim, which traces the
    reports the host sends."""
    def run(code, *zorsim_options, timeout=120):
        command = [ZORSIM, "--trace", *zorsim_options, "--", *script(code)]
        completed = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                                   stdin=subprocess.DEVNULL)
        return Result(completed.returncode, completed.stdout, completed.stderr)
    return run


def package_copy(folder, library_dir):
    """The build's package copied into `folder`, with a _build.py whose
    LIBRARY_DIR is `library_dir` (None: the system's library)."""
    import zoriolib
    copy = os.path.join(folder, "zoriolib")
    shutil.copytree(os.path.dirname(zoriolib.__file__), copy,
                    ignore=shutil.ignore_patterns("_build.py", "__pycache__"))
    with open(os.path.join(copy, "_build.py"), "w") as f:
        f.write(f"VERSION = {zoriolib.__version__!r}\nLIBRARY_DIR = {library_dir!r}\n")
    return copy
