/* SPDX-License-Identifier: MIT */
/*
 * zor.h: the library's own interface for programs, beside the classic
 * functions of zoriolib.h, in the same shared library.
 *
 * Every call reports what went wrong: 0 (or a pin's value, 0 or 1) on
 * success, a negative ZOR_ERROR_* value on failure, never a quiet 0. Nothing
 * is printed. A zor_board may be used from several threads: its exchanges
 * (zor_get, zor_get_many, zor_wait) run one at a time, while the commands
 * (zor_set, zor_pullup, zor_isink) are sent at once, even while another
 * thread waits for an answer.
 *
 * Reading a pin is an exchange: a request and the board's answer. Every
 * open handle gets its own copy of each report the board sends, so the
 * answers given to another reader wait in this one's queue. Each exchange
 * therefore holds the board's lock between processes (Linux: an exclusive
 * flock() on the node; Windows: the named mutex "Local\zoriolib:" followed
 * by the path in lower case with '\' as '/'), waiting for it no longer than
 * its timeout, drops what is queued for its handle, and takes its answer
 * only from after its own request. The classic ReadDataBit holds the same
 * lock (waiting at most a second), so a classic program reading beside
 * these calls never gives them a wrong value; it can still take their
 * answers from its own queue (see zoriolib.h).
 *
 * Build: cc prog.c $(pkg-config --cflags --libs zoriolib), or CMake's
 * find_package(zoriolib) and zoriolib::zoriolib. zor.hpp is a header-only
 * C++ layer over this one.
 */
#ifndef ZOR_H
#define ZOR_H

#include <stddef.h>
#include <stdint.h>

#include "zoriolib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success; these values are part of the ABI and never change. */
enum zor_error {
    ZOR_ERROR_INVALID = -1,     /* an argument out of range (port 0-15, bit 0-7, level 0-15,
                                   value 0/1, timeout): nothing was sent */
    ZOR_ERROR_NOT_FOUND = -2,   /* no such board */
    ZOR_ERROR_ACCESS = -3,      /* the board's node or interface cannot be opened: no permission */
    ZOR_ERROR_BUSY = -4,        /* another program held the board's lock until the timeout */
    ZOR_ERROR_NO_ANSWER = -5,   /* the board took the request but did not answer in time */
    ZOR_ERROR_GONE = -6,        /* the board was unplugged */
    ZOR_ERROR_TIMEOUT = -7,     /* zor_wait: the pins did not reach their values in time */
    ZOR_ERROR_IO = -8,          /* the system refused an operation; zor_system_error says which */
    ZOR_ERROR_UNAVAILABLE = -9, /* the host's HID support cannot be loaded (Windows: hid.dll) */
    ZOR_ERROR_NO_MEMORY = -10,
    ZOR_ERROR_RELEASE = -11     /* the board's vendor and product, but another release: not a board */
};

/* One line describing `error` (a ZOR_ERROR_* value, or 0); never NULL, for
 * any int. */
ZOR_API const char *ZOR_CALL zor_strerror(int error);

/* The errno (Linux) or GetLastError() (Windows) value behind this thread's
 * latest failed zor_ call, or 0 when that failure had no system cause. */
ZOR_API int ZOR_CALL zor_system_error(void);

/* The library's version, e.g. "1.1.0". */
ZOR_API const char *ZOR_CALL zor_version(void);

typedef struct zor_board zor_board; /* opaque; from zor_open*, ended by zor_close */

/* One HID interface that carries the board's vendor and product, or whose
 * identity cannot be read (which might be a board). */
struct zor_board_info {
    const char *path;     /* the interface path, as zor_open_path takes it */
    const char *location; /* Linux: the USB port path, e.g. "1-1.2"; NULL where the host has none */
    uint32_t index;       /* the enumeration index, as ZorDevice.interfaceIndex */
    uint16_t release;     /* its release; 0 when its identity cannot be read */
    int state;            /* 0 when usable, else the error an open would give: ZOR_ERROR_ACCESS,
                             ZOR_ERROR_RELEASE, or ZOR_ERROR_IO when its identity cannot be read */
    int system_error;     /* errno or GetLastError() behind `state`, else 0 */
    int classic;          /* nonzero when OpenFirstZorDevice and OpenNextZorDevice reach it: the
                             classic scan ends at an interface whose identity cannot be read */
    struct zor_board_info *next;
};

/* Lists, in enumeration order, every interface with the board's vendor and
 * product, and every one whose identity cannot be read: skips nothing and
 * stops nowhere. Opens for reading and writing only interfaces with the
 * board's identity, to learn whether they can be used, and closes them
 * again. On success *list is the first entry (NULL when there is none), to
 * be released with zor_list_free. Returns 0, ZOR_ERROR_UNAVAILABLE,
 * ZOR_ERROR_NO_MEMORY or ZOR_ERROR_INVALID (list NULL). */
ZOR_API int ZOR_CALL zor_list(struct zor_board_info **list);
ZOR_API void ZOR_CALL zor_list_free(struct zor_board_info *list);

/* Opens a board for this program: only the board returned is opened for
 * reading and writing. `which`:
 *   NULL or ""      the first usable board;
 *   decimal digits  the board at that enumeration index (as zor_list gives);
 *   anything else   a path (Linux: symlinks, "." and ".." resolved, so a
 *                   udev link such as /dev/zor/1-1.2 names its board;
 *                   Windows: compared without regard to case), or a
 *                   location exactly as zor_list gives it.
 * On success *board is set and 0 returned; else *board is NULL and the
 * error is ZOR_ERROR_NOT_FOUND, ZOR_ERROR_ACCESS (no permission: the only
 * boards found cannot be opened), ZOR_ERROR_RELEASE, ZOR_ERROR_IO,
 * ZOR_ERROR_UNAVAILABLE, ZOR_ERROR_NO_MEMORY or ZOR_ERROR_INVALID. */
ZOR_API int ZOR_CALL zor_open(const char *which, zor_board **board);
ZOR_API int ZOR_CALL zor_open_path(const char *path, zor_board **board);
ZOR_API int ZOR_CALL zor_open_info(const struct zor_board_info *info, zor_board **board);

/* Closes the board and frees it; NULL is fine. No call on it may be
 * running or follow. */
ZOR_API void ZOR_CALL zor_close(zor_board *board);

/* The board's path, and its location (NULL where the host has none); valid
 * until zor_close. */
ZOR_API const char *ZOR_CALL zor_board_path(const zor_board *board);
ZOR_API const char *ZOR_CALL zor_board_location(const zor_board *board);

/* The commands send one report at once and get no answer. `value` is 0 or
 * 1, `level` 0 to 15, `port` 0 to 15, `bit` and `pin` 0 to 7. Returns 0,
 * ZOR_ERROR_INVALID (nothing sent), ZOR_ERROR_GONE or ZOR_ERROR_IO. */
ZOR_API int ZOR_CALL zor_set(zor_board *board, unsigned port, unsigned bit, int value);    /* data bit */
ZOR_API int ZOR_CALL zor_pullup(zor_board *board, unsigned port, unsigned bit, int value); /* pull-up bit */
ZOR_API int ZOR_CALL zor_isink(zor_board *board, unsigned port, unsigned pin, unsigned level);

/* Reads a pin: 0 (low) or 1 (high), or ZOR_ERROR_INVALID, ZOR_ERROR_BUSY,
 * ZOR_ERROR_NO_ANSWER, ZOR_ERROR_GONE or ZOR_ERROR_IO. `timeout_ms` bounds
 * the whole call, the wait for the lock included: -1 means no limit, 0 and
 * other negative values are invalid. A board that answers within it is
 * never reported as ZOR_ERROR_NO_ANSWER, whether it sends reports all the
 * time or only when asked. */
ZOR_API int ZOR_CALL zor_get(zor_board *board, unsigned port, unsigned bit, int timeout_ms);

/* Reads n pins under one hold of the lock, into values[0..n-1]. Returns 0,
 * or the first error (the values from then on are unset). */
ZOR_API int ZOR_CALL zor_get_many(zor_board *board, const unsigned *ports, const unsigned *bits, size_t n,
                                  int *values, int timeout_ms);

/* Reads the n pins again and again, every `interval_ms` (0 or more), until
 * one pass reads each pin at its value (values[i] 0 or 1): then returns 0.
 * ZOR_ERROR_TIMEOUT when `timeout_ms` (-1: no limit) passes first. Each
 * pass takes the lock for itself and may take at most a second for its
 * answers: a board that does not answer ends the wait with
 * ZOR_ERROR_NO_ANSWER, an unplugged one with ZOR_ERROR_GONE. A pin that
 * changes and changes back between two passes is not seen. */
ZOR_API int ZOR_CALL zor_wait(zor_board *board, const unsigned *ports, const unsigned *bits, const int *values,
                              size_t n, int timeout_ms, int interval_ms);

#ifdef __cplusplus
}
#endif

#endif
