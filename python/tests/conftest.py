# SPDX-License-Identifier: MIT
"""Runs snippets of Python under zorsim, whose simulated boards the package
then finds; each gets a fresh process, as a user's script would."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

ZORSIM = os.environ.get("ZORSIM", "zorsim")


class Result:
    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    def json(self):
        return json.loads(self.out)

    def sent(self):
        """The reports the boards received, as zorsim traced them."""
        tag = "host -> board "
        return [line[len(tag):len(tag) + 8] for line in self.err.splitlines() if line.startswith(tag)]


@pytest.fixture
def run():
    def run(code, *zorsim_options, timeout=60):
        command = [ZORSIM, "--trace", *zorsim_options, "--",
                   "/usr/bin/python3", "-c", textwrap.dedent(code)]
        completed = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                                   stdin=subprocess.DEVNULL)
        return Result(completed)
    return run
