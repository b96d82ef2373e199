// SPDX-License-Identifier: MIT
// The board's lock between processes on Windows: the named mutex, as zor.h documents it.
#include <windows.h>

#include <cctype>

#include "../cases/peer_lock.h"

namespace cases {

HeldLock::HeldLock(const std::string& path)
{
    std::string name = "Local\\zoriolib:";
    for (char c : path)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c == '\\' ? '/' : c)));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return;
    handle_ = reinterpret_cast<intptr_t>(mutex);
    const DWORD result = WaitForSingleObject(mutex, INFINITE);
    held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

HeldLock::~HeldLock()
{
    if (handle_ == -1)
        return;
    if (held_)
        ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace cases
