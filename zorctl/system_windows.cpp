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

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The mutex's name: the path, case-folded (Windows paths are), with the
// backslashes a kernel object name may not hold made '/'.
std::string MutexName(const ZorDevice& board)
{
    std::string name = "Local\\zoriolib:";
    const char* path = board.interfaceDetail != nullptr ? static_cast<const char*>(board.interfaceDetail) + 4 : "";
    for (const char* p = path; *p != '\0'; ++p)
        name += Fold(*p == '\\' ? '/' : *p);
    return name;
}

}  // namespace

BoardLock::BoardLock(const ZorDevice& board)
    : handle_(reinterpret_cast<intptr_t>(CreateMutexA(nullptr, FALSE, MutexName(board).c_str())))
{
}

BoardLock::~BoardLock()
{
    if (handle_ != 0)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// A mutex left by a process that died is handed over (WAIT_ABANDONED):
// still ours to hold.
void BoardLock::Acquire()
{
    if (handle_ != 0)
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
}

void BoardLock::Release()
{
    if (handle_ != 0)
        ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
}

void CatchInterrupt() { SetConsoleCtrlHandler(OnControl, TRUE); }

bool Interrupted() { return InterlockedCompareExchange(&gInterrupted, 0, 0) != 0; }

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

bool SamePath(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

}  // namespace zorctl::system
