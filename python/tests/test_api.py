# SPDX-License-Identifier: MIT
"""Finding, opening and driving boards, and the arguments the package
takes, against simulated boards."""

import os
import subprocess

import pytest

from conftest import PYTHON, package_copy

# A decoy at hidraw0, then boards at hidraw1 (1.0 high), hidraw2 (another
# release, not a board to use) and hidraw3 (1.0 low).
SEVERAL = ("--decoys", "1", "--pin", "1.0=1", "--board", "--release", "0x0002", "--board", "--pin", "1.0=0")


def test_commands_and_reads_send_their_reports(run):
    r = run("""
        import json, zoriolib
        with zoriolib.open() as board:
            board.set("0.6", 1)
            board.set((0, 7), 0)
            board.isink("0.6", 15)
            board.pullup("1.0", True)
            print(json.dumps({"path": board.path, "location": board.location == zoriolib.list()[0].location,
                              "high": board.get("1.0"),
                              "low": board.get((1, 1)), "many": board.get_many("1.0", "1.1", "2.7")}))
    """, "--pin", "1.0=1", "--pin", "2.7=1")
    assert r.status == 0, r.err
    assert r.json() == {"path": "/dev/hidraw0", "location": True, "high": 1, "low": 0, "many": [1, 0, 1]}
    sent = r.sent()
    assert sent[:4] == ["00 02 BF", "00 01 80", "00 05 F6", "00 14 FE"]
    assert all(report[4] in "67" for report in sent[4:]), sent
    assert r.reads() == ["1.0", "1.1", "1.0", "1.1", "2.7"], sent


def test_list_describes_every_interface_and_opens_none_for_the_caller(run):
    r = run("""
        import json, os, zoriolib
        before = len(os.listdir("/proc/self/fd"))
        infos = zoriolib.list()
        after = len(os.listdir("/proc/self/fd"))
        print(json.dumps({"fds": after - before, "infos": [
            [i.index, i.path, i.release, int(i.state), i.usable, i.reason, i.errno, i.classic] for i in infos]}))
    """, *SEVERAL)
    assert r.status == 0, r.err
    assert r.json() == {"fds": 0, "infos": [
        [1, "/dev/hidraw1", 1, 0, True, None, None, True],
        [2, "/dev/hidraw2", 2, -11, False, "another release (0x0002)", None, True],
        [3, "/dev/hidraw3", 1, 0, True, None, None, True],
    ]}
    assert r.sent() == []


def test_open_chooses_a_board_by_index_path_location_or_info(run):
    # The location, where the simulated host gives one, as the listing has it.
    r = run("""
        import json, pathlib, zoriolib
        info = zoriolib.list()[2]
        ways = [lambda: zoriolib.open(3), lambda: zoriolib.open(index=3), lambda: zoriolib.open("3"),
                lambda: zoriolib.open("/dev/hidraw3"), lambda: zoriolib.open(path="/dev/hidraw3"),
                lambda: zoriolib.open(pathlib.Path("/dev/hidraw3")), lambda: zoriolib.open(info),
                lambda: info.open()]
        if info.location is not None:
            ways.append(lambda: zoriolib.open(info.location))
        chosen = []
        for way in ways:
            with way() as board:
                chosen.append([board.path, board.location == info.location, board.get("1.0")])
        with zoriolib.open() as board:
            first = [board.path, board.get("1.0")]
        print(json.dumps({"chosen": chosen, "first": first}))
    """, *SEVERAL)
    assert r.status == 0, r.err
    result = r.json()
    assert result["chosen"] in ([["/dev/hidraw3", True, 0]] * 8, [["/dev/hidraw3", True, 0]] * 9)
    assert result["first"] == ["/dev/hidraw1", 1]


@pytest.mark.parametrize("options, call, error", [
    (SEVERAL, "zoriolib.open(0)", "BoardNotFound: no board at index 0"),
    (SEVERAL, "zoriolib.open(index=7)", "BoardNotFound: no board at index 7"),
    (SEVERAL, "zoriolib.open('/dev/hidraw9')", "BoardNotFound: no board at '/dev/hidraw9'"),
    (SEVERAL, "zoriolib.open('9-9')", "BoardNotFound: no board at '9-9'"),
    (SEVERAL, "zoriolib.open(path='/dev/hidraw2')",
     "UnsupportedRelease: /dev/hidraw2: another release of the board, which this library does not drive"),
    (SEVERAL, "zoriolib.open(2)",
     "UnsupportedRelease: /dev/hidraw2: another release of the board, which this library does not drive"),
    (("--release", "0x0002"), "zoriolib.open()",
     "UnsupportedRelease: /dev/hidraw0: another release of the board, which this library does not drive"),
    (("--decoys", "2", "--release", "0x0003"), "zoriolib.open(0)", "BoardNotFound: no board at index 0"),
])
def test_open_says_why_no_board_opened(run, options, call, error):
    r = run(f"""
        import zoriolib
        try:
            {call}
        except zoriolib.BoardNotFound as e:
            assert isinstance(e, LookupError) and isinstance(e, zoriolib.ZorError)
            print(f"{{type(e).__name__}}: {{e}}", e.errno)
    """, *options)
    assert r.status == 0, r.err
    assert r.out == f"{error} None\n"


def test_only_another_release(run):
    r = run("""
        import zoriolib
        print([(i.path, i.usable) for i in zoriolib.list()], zoriolib.boards())
        zoriolib.open()
    """, "--decoys", "1", "--release", "0x0002")
    assert r.status == 1
    assert r.out == "[('/dev/hidraw1', False)] []\n"
    assert r.messages().endswith("zoriolib.UnsupportedRelease: /dev/hidraw1: another release of the board, "
                                 "which this library does not drive\n")


def test_boards_opens_every_usable_board(run):
    r = run("""
        import zoriolib
        boards = zoriolib.boards()
        print([(b.path, b.get("1.0")) for b in boards])
        for b in boards:
            b.close()
    """, *SEVERAL)
    assert r.status == 0, r.err
    assert r.out == "[('/dev/hidraw1', 1), ('/dev/hidraw3', 0)]\n"


@pytest.mark.parametrize("call, error", [
    # Pins: "P.B" or (port, bit).
    ("board.set('1.8', 1)", ValueError), ("board.set('16.0', 1)", ValueError), ("board.set('1', 1)", ValueError),
    ("board.set('a.b', 1)", ValueError), ("board.get(' 1.0')", ValueError), ("board.get('１.0')", ValueError),
    ("board.get('1.0.0')", ValueError), ("board.set((1, 8), 1)", ValueError), ("board.set((1,), 1)", ValueError),
    ("board.set((-1, 0), 1)", ValueError), ("board.set((True, 0), 1)", TypeError),
    ("board.set((1.0, 0), 1)", TypeError), ("board.set([1, 0], 1)", TypeError), ("board.set(10, 1)", TypeError),
    ("board.set(1.0, 1)", TypeError), ("board.get(None)", TypeError),
    # Values, levels.
    ("board.set('1.0', 2)", ValueError), ("board.set('1.0', '1')", TypeError), ("board.set('1.0', 1.0)", TypeError),
    ("board.pullup('1.0', -1)", ValueError), ("board.isink('0.6', 16)", ValueError),
    ("board.isink('0.6', True)", TypeError), ("board.isink('0.6', 1.0)", TypeError),
    # Timeouts and intervals, in seconds.
    ("board.get('1.0', timeout=0)", ValueError), ("board.get('1.0', timeout=-1)", ValueError),
    ("board.get('1.0', timeout=float('nan'))", ValueError), ("board.get('1.0', timeout=float('inf'))", ValueError),
    ("board.get('1.0', timeout=3e6)", ValueError), ("board.get('1.0', timeout=None)", TypeError),
    ("board.get('1.0', timeout='1')", TypeError), ("board.get('1.0', timeout=True)", TypeError),
    ("board.get_many('1.0', 'x')", ValueError), ("board.get_many('1.0', timeout=0)", ValueError),
    ("board.wait('1.0', 1, timeout=0)", ValueError), ("board.wait('1.0', 1, timeout=-0.5)", ValueError),
    ("board.wait('1.0', 1, timeout='5')", TypeError), ("board.wait('1.0', 2)", ValueError),
    ("board.wait('1.0', 1, interval=-0.01)", ValueError), ("board.wait('1.0', 1, interval=None)", TypeError),
    # Which board.
    ("zoriolib.open(1.5)", TypeError), ("zoriolib.open(True)", TypeError), ("zoriolib.open(b'/dev/hidraw0')", TypeError),
    ("zoriolib.open(-1)", ValueError), ("zoriolib.open('')", ValueError), ("zoriolib.open('/dev/hid\\0raw0')", ValueError),
    ("zoriolib.open(index='0')", TypeError), ("zoriolib.open(path=0)", TypeError),
    ("zoriolib.open(0, index=0)", TypeError), ("zoriolib.open(index=0, path='/dev/hidraw0')", TypeError),
])
def test_bad_arguments_raise_before_anything_is_sent(run, call, error):
    r = run(f"""
        import zoriolib
        board = zoriolib.open()
        try:
            {call}
        except Exception as e:
            print(type(e).__name__, e)
    """, "--pin", "1.0=1")
    assert r.status == 0, r.err
    assert r.out.startswith(error.__name__ + " "), r.out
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


def test_classic_functions_stay_reachable(run):
    r = run("""
        from zoriolib import classic
        classic.InitZorLibraries()
        record = classic.ZorDevice()
        print(classic.OpenFirstZorDevice(record) != -1, classic.device_path(record))
        print(classic.SetDataBit(record, 0, 6, 1) != 0, classic.ReadDataBit(record, 1, 0))
        classic.CloseZorDevice(record)
        print(record.handle)
    """, "--pin", "1.0=1")
    assert r.status == 0, r.err
    assert r.out == "True /dev/hidraw0\nTrue 1\n-1\n"
    assert r.sent()[0] == "00 02 BF"


@pytest.mark.parametrize("own", [True, False], ids=["own library", "system library"])
def test_the_package_loads_its_own_library_else_the_systems(tmp_path, own):
    library = os.environ["ZORIOLIB"]
    folder = tmp_path / "lib"
    folder.mkdir()
    # The library under its soname, where the package's LIBRARY_DIR points or
    # where the loader's search finds it.
    (folder / "libzoriolib.so.1").write_bytes(open(library, "rb").read())
    package_copy(str(tmp_path), "../lib" if own else None)
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path), "PYTHONDONTWRITEBYTECODE": "1"}
    if not own:
        env["LD_LIBRARY_PATH"] = str(folder)
    code = ("import zoriolib\n"
            "print(*sorted({l.split()[-1] for l in open('/proc/self/maps') if 'libzoriolib' in l}))")
    r = subprocess.run([PYTHON, "-c", code], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"{folder / 'libzoriolib.so.1'}\n"


def test_import_error_names_where_it_looked(tmp_path):
    copy = package_copy(str(tmp_path), ".")
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path), "PYTHONDONTWRITEBYTECODE": "1"}
    r = subprocess.run([PYTHON, "-c", "import zoriolib"], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 1
    assert (f"ImportError: zoriolib: cannot load the zoriolib library; looked for {copy}/libzoriolib.so.1; "
            "libzoriolib.so.1 through the system's library search") in r.stderr


def test_errors_keep_their_code_and_errno_through_pickle():
    # multiprocessing hands a worker's exceptions over pickled.
    import pickle
    import zoriolib
    for kind, code in ((zoriolib.BoardGone, zoriolib.Code.GONE), (zoriolib.AccessDenied, zoriolib.Code.ACCESS)):
        e = pickle.loads(pickle.dumps(kind("/dev/hidraw0: the board is gone", code, 19)))
        assert (type(e), str(e), e.code, e.errno) == (kind, "/dev/hidraw0: the board is gone", code, 19)
