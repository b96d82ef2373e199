// SPDX-License-Identifier: MIT
// The board's lock between processes, taken the way zor.h documents it for
// programs of other makers; each host's folder defines it.
#pragma once

#include <cstdint>
#include <string>

namespace cases {

class HeldLock {
public:
    explicit HeldLock(const std::string& path);  // waits until held
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }

private:
    intptr_t handle_ = -1;
    bool held_ = false;
};

}  // namespace cases
