/* SPDX-License-Identifier: MIT */
#include <stdio.h>
#include <zoriolib.h>

int main(void)
{
    /* Static, so the record starts zero-filled before discovery fills it. */
    static ZorDevice device;
    InitZorLibraries();
    printf("%ld\n", (long)OpenFirstZorDevice(&device));
    return 0;
}
