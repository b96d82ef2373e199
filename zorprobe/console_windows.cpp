// SPDX-License-Identifier: MIT
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console.h"

void WaitForKey()
{
    DWORD mode;
    // _isatty would also take the NUL device for a console.
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        _getch();
        return;
    }
    char c;
    _read(_fileno(stdin), &c, 1);
}

// Windows opens an interface for reading and writing unless another program
// holds it exclusively; there is nothing to explain beyond "not found".
void ExplainUnusableBoards() {}
