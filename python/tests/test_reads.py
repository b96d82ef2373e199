# SPDX-License-Identifier: MIT
"""Reading pins and waiting for them: boards that stream, fall quiet or only
answer, a silent board, an unplug, a lock another program holds, threads,
and Ctrl-C."""

import signal
import subprocess

import pytest

from conftest import ZORSIM, script

READ = """
    import zoriolib
    board = zoriolib.open()
    try:
        print({call})
    except zoriolib.ZorError as e:
        print(type(e).__name__ + ":", e, e.errno, isinstance(e, TimeoutError))
"""


@pytest.mark.parametrize("options, out", [
    (("--pin", "1.0=0"), "0"),
    (("--pin", "1.0=1"), "1"),
    (("--reports", "quiet", "--pin", "1.0=0"), "0"),
    (("--silent",), "NoAnswer: /dev/hidraw0: pin 1.0: no answer from the board within 2 s None True"),
    (("--unplug-at", "1req"), "BoardGone: /dev/hidraw0: pin 1.0: the board is gone 19 False"),
], ids=["low", "high", "quiet low", "silent", "unplugged"])
def test_a_read_tells_a_low_pin_from_a_silent_and_an_unplugged_board(run, options, out):
    r = run(READ.format(call="board.get('1.0', timeout=2)"), *options)
    assert r.status == 0, r.err
    assert r.out == out + "\n"


@pytest.mark.parametrize("model", ["streaming", "quiet", "answers"])
def test_reads_against_each_timing_model(run, model):
    # Pin 1.2 goes high as the 12th read request arrives, after at most 8
    # for the reads before it: its reads see it low, then high for good.
    r = run("""
        import json, zoriolib
        with zoriolib.open() as board:
            fixed = [board.get("1.0"), board.get("1.1"), board.get_many("1.0", "1.1")]
            seen = []
            while len(seen) < 6 and 1 not in seen:
                seen.append(board.get("1.2"))
            print(json.dumps({"fixed": fixed, "seen": seen}))
    """, "--reports", model, "--pin", "1.0=1", "--pin", "1.2=0,1@12req")
    assert r.status == 0, r.err
    result = r.json()
    assert result["fixed"] == [1, 0, [1, 0]]
    seen = result["seen"]
    assert seen[0] == 0 and seen[-1] == 1 and seen == sorted(seen), seen


WAIT = """
    import zoriolib
    board = zoriolib.open()
    try:
        {call}
        print("reached", board.get("1.0"))
    except zoriolib.ZorError as e:
        print(type(e).__name__ + ":", e, isinstance(e, TimeoutError))
"""


@pytest.mark.parametrize("options, call, out", [
    (("--pin", "1.0=0,1@6req"), "board.wait('1.0', 1, timeout=30)", "reached 1"),
    (("--reports", "quiet", "--pin", "1.0=1,0@6req"), "board.wait('1.0', 0)", "reached 0"),
    (("--reports", "answers", "--pin", "1.0=0,1@6req"), "board.wait((1, 0), True, interval=0)", "reached 1"),
    # Past the second each read may take: a wait's end that cuts its first
    # read short is no answer from the board.
    (("--pin", "1.0=0",), "board.wait('1.0', 1, timeout=1.5)",
     "WaitTimeout: /dev/hidraw0: pin 1.0: did not read 1 within 1.5 s True"),
    # Longer than one of the slices Ctrl-C is handled between.
    (("--reports", "quiet", "--pin", "1.0=0",), "board.wait('1.0', 1, timeout=2.5, interval=0.1)",
     "WaitTimeout: /dev/hidraw0: pin 1.0: did not read 1 within 2.5 s True"),
    (("--silent",), "board.wait('1.0', 1, timeout=5)", "NoAnswer: /dev/hidraw0: pin 1.0: no answer from the board True"),
    (("--unplug-at", "3req"), "board.wait('1.0', 1)", "BoardGone: /dev/hidraw0: pin 1.0: the board is gone False"),
], ids=["reaches", "reaches without a limit", "reaches, answers only", "times out", "times out after slices",
        "silent", "unplugged"])
def test_wait(run, options, call, out):
    r = run(WAIT.format(call=call), *options)
    assert r.status == 0, r.err
    assert r.out == out + "\n"
    assert set(r.reads()) == {"1.0"}


def test_a_board_unplugged_while_in_use(run):
    r = run("""
        import json, zoriolib
        board = zoriolib.open()
        values = []
        while len(values) < 10:
            try:
                values.append(board.get("1.0"))
            except zoriolib.BoardGone as e:
                gone = str(e)
                break
        errors = []
        for call in (lambda: board.set("0.6", 1), lambda: board.get_many("1.0", "1.1"),
                     lambda: board.wait("1.0", 0)):
            try:
                call()
            except zoriolib.ZorError as e:
                errors.append(type(e).__name__)
        board.close()
        print(json.dumps({"values": values, "gone": gone, "errors": errors}))
    """, "--pin", "1.0=1", "--unplug-at", "5req")
    assert r.status == 0, r.err
    result = r.json()
    # Two to four reads of one or two requests each before the fifth.
    assert result.pop("values") in ([1, 1], [1, 1, 1], [1, 1, 1, 1])
    assert result == {"gone": "/dev/hidraw0: pin 1.0: the board is gone", "errors": ["BoardGone"] * 3}


def test_a_lock_another_program_holds(run):
    # The helper takes the board's lock as zor.h says: flock on its node.
    r = run("""
        import subprocess, sys, zoriolib
        hold = ("import fcntl, os, sys; fd = os.open('/dev/hidraw0', os.O_RDWR); fcntl.flock(fd, fcntl.LOCK_EX); "
                "print('held', flush=True); sys.stdin.read()")
        helper = subprocess.Popen([sys.executable, "-c", hold], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        assert helper.stdout.readline() == "held\\n"
        board = zoriolib.open()
        for call in (lambda: board.get("1.0", timeout=0.3), lambda: board.get_many("1.0", "1.1", timeout=0.2),
                     lambda: board.wait("1.0", 0, timeout=3)):
            try:
                call()
            except zoriolib.BoardBusy as e:
                print(e)
        board.set("0.6", 1)  # commands need no lock
        helper.stdin.close()
        helper.wait()
        print(board.get("1.0"))
    """, "--pin", "1.0=1")
    assert r.status == 0, r.err
    assert r.out.splitlines() == [
        "/dev/hidraw0: pin 1.0: the board is busy: another program held its lock for 0.3 s",
        "/dev/hidraw0: pins 1.0, 1.1: the board is busy: another program held its lock for 0.2 s",
        "/dev/hidraw0: pin 1.0: the board is busy: another program held its lock",
        "1",
    ]
    # Nothing was asked while the lock was held.
    assert r.sent()[0] == "00 02 BF"
    assert r.reads() == ["1.0"]


def test_threads_share_a_board(run):
    r = run("""
        import threading, zoriolib
        board = zoriolib.open()
        wrong = []
        def reader(pin, expected):
            for _ in range(30):
                if board.get(pin) != expected:
                    wrong.append(pin)
        threads = [threading.Thread(target=reader, args=(p, v)) for p, v in (("1.0", 1), ("2.0", 0), ("1.1", 1))]
        for t in threads: t.start()
        for t in threads: t.join()
        print(wrong)
    """, "--pin", "1.0=1", "--pin", "1.1=1")
    assert r.status == 0, r.err
    assert r.out == "[]\n"


def test_while_a_read_waits_for_its_answer_a_set_goes_through_and_a_close_waits(run):
    # The silent board never answers: the read waits its whole timeout while
    # the other thread sets a pin, then closes the board, which goes once the
    # read has returned; calls after the close raise ValueError.
    r = run("""
        import os, threading, time, zoriolib
        fds = lambda: len(os.listdir("/proc/self/fd"))
        before = fds()
        board = zoriolib.open()
        events, started = [], threading.Event()
        def reader():
            started.set()
            try:
                board.get("1.0", timeout=5)
            except zoriolib.NoAnswer:
                events.append("read ended")
        thread = threading.Thread(target=reader)
        thread.start()
        started.wait()
        time.sleep(0.3)
        board.set("0.6", 1)
        events.append("set sent")
        board.close()
        board.close()
        events.append("closed")
        for call in (lambda: board.set("0.0", 1), lambda: board.get("0.0"), lambda: board.wait("0.0", 1),
                     lambda: board.__enter__()):
            try:
                call()
            except ValueError as e:
                events.append(str(e))
        thread.join()
        print(events, repr(board), fds() - before)
    """, "--silent")
    assert r.status == 0, r.err
    assert r.out == ("['set sent', 'closed', 'the board is closed', 'the board is closed', 'the board is closed', "
                     "'the board is closed', 'read ended'] <zoriolib.Board closed path='/dev/hidraw0'> 0\n")
    assert r.sent()[-1] == "00 02 BF"


def test_ctrl_c_ends_a_wait_without_a_limit():
    code = """
        import zoriolib
        board = zoriolib.open()
        print("waiting", flush=True)
        board.wait("1.0", 1)
    """
    with subprocess.Popen([ZORSIM, "--trace", "--pin", "1.0=0", "--", *script(code)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as p:
        try:
            assert p.stdout.readline() == "waiting\n"
            # Into the wait: its reads reach the board.
            requests = 0
            while requests < 6:
                line = p.stderr.readline()
                assert line, "zorsim ended"
                requests += "host -> board" in line
            p.send_signal(signal.SIGINT)  # zorsim passes it on
            out, err = p.communicate(timeout=60)
        finally:
            p.kill()
    assert "KeyboardInterrupt" in err
    assert p.returncode == 128 + signal.SIGINT
