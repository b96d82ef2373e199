# SPDX-License-Identifier: MIT
"""Drives two pins of the first ZOR board and reads pin 1.0.

Without a board: zorsim --pin 1.0=1 -- python3 example.py
"""

import sys

import zoriolib

try:
    with zoriolib.open() as board:
        board.set("0.6", 1)       # data bit 6 of port 0
        board.isink("0.6", 15)    # its current sink, full intensity
        print("1.0 =", board.get("1.0"))
except zoriolib.BoardNotFound:
    sys.exit("no board found (zorctl doctor says why)")
