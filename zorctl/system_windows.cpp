// SPDX-License-Identifier: MIT
#include <windows.h>

#include <string>

#include "system.h"

namespace zorctl::system {
namespace {

volatile LONG gInterrupted;

BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterlockedExchange(&gInterrupted, 1);
    return TRUE;
}

}  // namespace

// Ctrl-C and Ctrl-Break are the console's only ways to end a program; both
// are caught for either.
void CatchSignals(Catch)
{
    // A child started with a new process group ignores Ctrl-C until told
    // otherwise; Ctrl-Break is always delivered.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() { return InterlockedCompareExchange(&gInterrupted, 0, 0) != 0; }

void EndAsInterrupted()
{
    if (Interrupted())
        ExitProcess(STATUS_CONTROL_C_EXIT);  // what the console's default handler ends a program with
}

void Pause(unsigned milliseconds)
{
    ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end && !Interrupted(); now = GetTickCount64())
        Sleep(static_cast<DWORD>(end - now < 20 ? end - now : 20));
}

double MonotonicSeconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string ErrorText(int error)
{
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(error);
}

}  // namespace zorctl::system
