# SPDX-License-Identifier: MIT
"""Drives pin 0.6 of the first ZOR board and reads pin 1.0, saying what went
wrong when something does.

Without a board: zorsim --pin 1.0=1 -- python3 example.py
"""

import sys

import zoriolib

try:
    with zoriolib.open() as board:
        board.set("0.6", 1)       # data bit 6 of port 0
        board.isink("0.6", 15)    # its current sink, full intensity
        print("1.0 =", board.get("1.0"))
except zoriolib.AccessDenied as e:
    sys.exit(f"cannot use the board: {e}")  # the message names zorctl doctor
except zoriolib.BoardNotFound:
    sys.exit("no board found: is it plugged in? (zorctl doctor says why)")
except zoriolib.NoAnswer:
    sys.exit("the board did not answer: unplug it and plug it in again")
except zoriolib.BoardGone:
    sys.exit("the board was unplugged")
except zoriolib.BoardBusy:
    sys.exit("another program is using the board: try again once it is done")
except zoriolib.ZorError as e:
    sys.exit(f"zoriolib: {e}")
