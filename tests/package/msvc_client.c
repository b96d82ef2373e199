/* SPDX-License-Identifier: MIT */
/* A client as Visual Studio would build it: linked by lld-link, which
 * follows Microsoft's linker, against zoriolib.lib, with no C runtime and
 * nothing of MinGW's, only an import library of kernel32. With no board to
 * find it calls all eight functions and says whether each gave what the
 * header promises. */
#include <windows.h>

#include "zoriolib.h"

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
    Say(ok ? "all eight calls returned as documented\n" : "a call returned something else\n");
    ExitProcess(ok ? 0 : 1);
}
