/* SPDX-License-Identifier: MIT */
/* The public headers as a strict C99 client compiles them: every function
 * called with the types the contracts give. */
#include <zor.h>
#include <zoriolib.h>

#if !defined(ZORIOLIB_VERSION_MAJOR) || ZORIOLIB_VERSION_MAJOR < 1
#error "the header carries the library's version"
#endif

int ZorHeaderC99(void);

int ZorHeaderC99(void)
{
    /* {0} zero-fills the whole record, which C99 allows for a struct whose first member is a
       scalar. */
    ZorDevice first = {0};
    ZorDevice next = {0};
    intptr_t handle;
    int32_t written;
    uint8_t value;

    InitZorLibraries();
    handle = OpenFirstZorDevice(&first);
    if (handle == -1)
        return 1;
    /* next is searched after first's index; handle now holds this result, which decides below
       whether next is closed. */
    handle = OpenNextZorDevice(&first, &next);
    /* The three written counts are added, so the sum is nonzero when any command wrote. */
    written = SetDataBit(&first, 0, 6, 1) + SetPullupBit(&first, 1, 0, 0) + SetISink(&first, 0, 6, 15);
    value = ReadDataBit(&first, 1, 0);
    CloseZorDevice(&first);
    if (handle != -1)
        CloseZorDevice(&next);
    /* Yields 1 only when some command wrote and the read bit is 0 or 1. */
    return written != 0 && value <= 1;
}

int ZorInterfaceC99(void);

int ZorInterfaceC99(void)
{
    /* Starts NULL so the NULL test and the free below have a defined value whatever zor_list does. */
    struct zor_board_info *list = NULL;
    const struct zor_board_info *i;
    zor_board *board = NULL;
    const unsigned ports[2] = {1, 1}, bits[2] = {0, 1};
    const int wanted[2] = {1, 0};
    int values[2];
    int total = 0;
    enum zor_error gone = ZOR_ERROR_GONE;

    if (zor_list(&list) == 0)
        for (i = list; i != NULL; i = i->next)
            total += i->state + i->system_error + i->classic + (int)i->index + i->release + (i->location != NULL);
    if (list != NULL && zor_open_info(list, &board) == 0)
        zor_close(board);
    zor_list_free(list);
    if (zor_open_path("/dev/hidraw0", &board) == 0)
        zor_close(board);
    if (zor_open(NULL, &board) != 0)
        return zor_system_error() + (int)zor_strerror(gone)[0] + (int)zor_version()[0];
    total += zor_set(board, 0, 6, 1) + zor_pullup(board, 1, 0, 0) + zor_isink(board, 0, 6, 15);
    total += zor_get(board, 1, 0, 1000) + zor_get_many(board, ports, bits, 2, values, -1);
    total += zor_wait(board, ports, bits, wanted, 2, 5000, 10);
    total += (zor_board_path(board) != NULL) + (zor_board_location(board) != NULL);
    zor_close(board);
    return total;
}
