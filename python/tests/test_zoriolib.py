# SPDX-License-Identifier: MIT
"""The package's API against simulated boards."""

import pytest


def test_open_reads_and_drives_the_first_board(run):
    r = run("""
        import json, zoriolib
        with zoriolib.open() as board:
            board.set("0.6", 1)
            board.set((0, 7), 0)
            board.isink("0.6", 15)
            board.pullup("1.0", True)
            print(json.dumps({"index": board.index, "path": board.path,
                              "high": board.get("1.0"), "low": board.get((1, 1))}))
    """, "--pin", "1.0=1")
    assert r.status == 0, r.err
    assert r.json() == {"index": 0, "path": "/dev/hidraw0", "high": 1, "low": 0}
    assert r.sent()[:4] == ["00 02 BF", "00 01 80", "00 05 F6", "00 14 FE"]


def test_open_by_index_and_path_past_other_devices(run):
    r = run("""
        import json, zoriolib
        a = zoriolib.open(index=2)
        b = zoriolib.open(path="/dev/hidraw2")
        print(json.dumps([a.index, b.path]))
        a.close(); b.close()
        for asked in ({"index": 0}, {"path": "/dev/hidraw9"}):
            try:
                zoriolib.open(**asked)
            except zoriolib.BoardNotFound as e:
                print(type(e).__mro__[1].__name__, e)
    """, "--decoys", "2")
    assert r.status == 0, r.err
    lines = r.out.splitlines()
    assert lines[0] == "[2, \"/dev/hidraw2\"]"
    assert lines[1:] == ["LookupError no board at index 0", "LookupError no board at path '/dev/hidraw9'"]


def test_no_board(run):
    r = run("""
        import zoriolib
        print(zoriolib.boards())
        zoriolib.open()
    """, "--release", "0x0002")
    assert r.status == 1
    assert r.out == "[]\n"
    assert "zoriolib.BoardNotFound: no board found" in r.err


def test_several_boards_each_with_its_own_pins(run):
    # A decoy at hidraw0, then boards at hidraw1 (1.0 high), hidraw2 (another
    # release, not a board to use) and hidraw3 (1.0 low).
    r = run("""
        import json, zoriolib
        boards = zoriolib.boards()
        found = [[b.index, b.path, b.get("1.0")] for b in boards]
        for b in boards:
            b.close()
        with zoriolib.open(index=3) as b:
            chosen = b.get("1.0")
        with zoriolib.open(path="/dev/hidraw1") as b:
            by_path = b.get("1.0")
        try:
            zoriolib.open(index=2)
        except zoriolib.BoardNotFound as e:
            missing = str(e)
        print(json.dumps({"found": found, "chosen": chosen, "by_path": by_path, "missing": missing}))
    """, "--decoys", "1", "--pin", "1.0=1", "--board", "--release", "0x0002", "--board", "--pin", "1.0=0")
    assert r.status == 0, r.err
    assert r.json() == {"found": [[1, "/dev/hidraw1", 1], [3, "/dev/hidraw3", 0]], "chosen": 0, "by_path": 1,
                        "missing": "no board at index 2"}


def test_a_board_unplugged_while_in_use(run):
    # Sets until one fails rather than sleeping to the unplug: no timing
    # is assumed but that the board opens within its first second.
    r = run("""
        import json, time, zoriolib
        board = zoriolib.open()
        before = board.get("1.0")
        deadline = time.monotonic() + 20
        while True:
            try:
                board.set("0.6", 1)
            except zoriolib.WriteFailed as e:
                failed = str(e)
                break
            if time.monotonic() > deadline:
                raise SystemExit("the board was never unplugged")
            time.sleep(0.02)
        after = board.get("1.0")
        board.close()
        board.close()
        print(json.dumps({"before": before, "failed": failed, "after": after, "boards": len(zoriolib.boards())}))
    """, "--pin", "1.0=1", "--unplug-at", "1s")
    assert r.status == 0, r.err
    assert r.json() == {"before": 1, "failed": "the board did not take the command for pin 0.6", "after": 0,
                        "boards": 0}


@pytest.mark.parametrize("call", [
    "board.set('1.8', 1)", "board.set('16.0', 1)", "board.set('1', 1)", "board.set((1, 8), 1)",
    "board.set((1,), 1)", "board.set((True, 0), 1)", "board.set(10, 1)", "board.set('1.0', 2)",
    "board.set('1.0', '1')", "board.pullup('1.0', -1)", "board.isink('0.6', 16)",
    "board.isink('0.6', True)", "board.isink('0.6', 1.0)", "board.get('a.b')", "board.get(' 1.0')",
    "board.get('１.0')",
])
def test_bad_arguments_raise_value_error_and_send_nothing(run, call):
    r = run(f"""
        import zoriolib
        board = zoriolib.open()
        try:
            {call}
        except ValueError as e:
            print("ValueError:", e)
    """)
    assert r.status == 0, r.err
    assert r.out.startswith("ValueError: "), r.out
    assert r.sent() == []


def test_use_after_close_raises_value_error(run):
    r = run("""
        import zoriolib
        board = zoriolib.open()
        board.close()
        board.close()
        for call in (lambda: board.set("0.0", 1), lambda: board.get("0.0"), lambda: board.__enter__()):
            try:
                call()
            except ValueError as e:
                print(e)
        print(repr(board))
    """)
    assert r.status == 0, r.err
    assert r.out.splitlines() == ["the board is closed"] * 3 + ["<zoriolib.Board closed index=0 path='/dev/hidraw0'>"]
    assert r.sent() == []


def test_boards_are_closed_when_collected(run):
    r = run("""
        import gc, os, zoriolib
        def open_fds():
            return len(os.listdir("/proc/self/fd"))
        before = open_fds()
        for _ in range(50):
            zoriolib.open()
        gc.collect()
        print(open_fds() - before)
    """)
    assert r.status == 0, r.err
    assert r.out == "0\n"


def test_threads_share_a_board_one_exchange_at_a_time(run):
    r = run("""
        import threading, zoriolib
        board = zoriolib.open()
        wrong = []
        def reader(pin, expected):
            for _ in range(30):
                if board.get(pin) != expected:
                    wrong.append(pin)
        threads = [threading.Thread(target=reader, args=(p, v)) for p, v in (("1.0", 1), ("2.0", 0), ("1.0", 1))]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(wrong))
    """, "--pin", "1.0=1")
    assert r.status == 0, r.err
    assert r.out == "0\n"


def test_import_error_names_where_it_looked(tmp_path):
    import os
    import shutil
    import subprocess
    import zoriolib
    package = os.path.dirname(zoriolib.__file__)
    copy = tmp_path / "zoriolib"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("_build.py", "__pycache__"))
    env = dict(os.environ, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH="")
    r = subprocess.run(["/usr/bin/python3", "-c", "import zoriolib"], env=env, cwd=tmp_path,
                       capture_output=True, text=True)
    assert r.returncode == 1
    assert "ImportError: zoriolib: cannot load the zoriolib library; looked for" in r.stderr
    assert str(copy / "libzoriolib.so.1") in r.stderr
