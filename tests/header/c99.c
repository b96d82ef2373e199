/* SPDX-License-Identifier: MIT */
/* The public header as a strict C99 client compiles it: every function
 * called with the types the contract gives. */
#include <zoriolib.h>

#if !defined(ZORIOLIB_VERSION_MAJOR) || ZORIOLIB_VERSION_MAJOR < 1
#error "the header carries the library's version"
#endif

int ZorHeaderC99(void);

int ZorHeaderC99(void)
{
    ZorDevice first = {0};
    ZorDevice next = {0};
    intptr_t handle;
    int32_t written;
    uint8_t value;

    InitZorLibraries();
    handle = OpenFirstZorDevice(&first);
    if (handle == -1)
        return 1;
    handle = OpenNextZorDevice(&first, &next);
    written = SetDataBit(&first, 0, 6, 1) + SetPullupBit(&first, 1, 0, 0) + SetISink(&first, 0, 6, 15);
    value = ReadDataBit(&first, 1, 0);
    CloseZorDevice(&first);
    if (handle != -1)
        CloseZorDevice(&next);
    return written != 0 && value <= 1;
}
