/* SPDX-License-Identifier: MIT */
/* A client as Visual Studio would build it: linked by lld-link, which
 * follows Microsoft's linker, against zoriolib.lib, with no C runtime and
 * nothing of MinGW's, only an import library of kernel32. With no board to
 * find it calls the eight classic functions and zor.h's that need no
 * board, and says whether each gave what the headers promise. */
#include <windows.h>

#include "zor.h"

#if defined(__i386__)
/* Microsoft's compiler marks each object it makes as safe for /SAFESEH,
 * which its linker then checks on 32-bit; this one has no exception
 * handlers, so it carries the same mark. */
__asm__(".globl \"@feat.00\"\n.set \"@feat.00\", 1");
#endif

static void Say(const char *text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

void Start(void)
{
    static ZorDevice first, next;
    int ok = 1;
    InitZorLibraries();
    ok &= OpenFirstZorDevice(&first) == -1 && first.handle == -1;
    ok &= OpenNextZorDevice(&first, &next) == -1 && next.handle == -1;
    ok &= SetDataBit(&first, 0, 6, 1) == 0;
    ok &= SetPullupBit(&first, 0, 6, 1) == 0;
    ok &= SetISink(&first, 0, 6, 15) == 0;
    ok &= ReadDataBit(&first, 1, 0) == 0;
    CloseZorDevice(&first);

    struct zor_board_info *list = (struct zor_board_info *)1;
    zor_board *board = (zor_board *)1;
    ok &= lstrcmpA(zor_version(), ZORIOLIB_VERSION_STRING) == 0;
    ok &= zor_list(&list) == 0 && list == NULL;
    zor_list_free(list);
    ok &= zor_open(NULL, &board) == ZOR_ERROR_NOT_FOUND && board == NULL;
    ok &= zor_set(NULL, 0, 6, 1) == ZOR_ERROR_INVALID;
    ok &= zor_system_error() == 0;
    ok &= lstrcmpA(zor_strerror(ZOR_ERROR_GONE), "the board is gone") == 0;
    zor_close(NULL);
    Say(ok ? "all calls returned as documented\n" : "a call returned something else\n");
    ExitProcess(ok ? 0 : 1);
}
