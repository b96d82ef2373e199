// SPDX-License-Identifier: MIT
// The C++ header as a strict C++17 client compiles it: every member used.
#include <zor.hpp>

int ZorHeaderCpp17();

int ZorHeaderCpp17()
{
    int total = 0;
    // Each entry's members are summed, so every BoardInfo member is compiled against its declared
    // type.
    for (const zor::BoardInfo& info : zor::list())
        total += info.usable() + static_cast<int>(info.index) + info.classic + info.location.has_value();
    try {
        zor::Board first;
        zor::Board chosen("/dev/hidraw1");
        // Both the move constructor and move assignment are exercised; first, once moved from, is
        // given chosen's board.
        zor::Board moved = std::move(first);
        first = std::move(chosen);
        moved.set("0.6", 1);
        moved.pullup(zor::Pin(1, 0), 0);
        moved.isink("0.6", 15);
        total += moved.get("1.0") + moved.get(zor::Pin(1, 1), std::chrono::milliseconds(200));
        for (int v : moved.get_many({"1.0", "1.1"}))
            total += v;
        total += moved.wait("1.0", 1, std::chrono::seconds(5)) + moved.wait({"1.0", "1.1"}, {1, 0});
        total += static_cast<int>(moved.path().size()) + moved.location().has_value() + (moved.handle() != nullptr);
    } catch (const zor::Error& e) {
        total += e.code().value() + e.system_code() + (e.code().category() == zor::category());
    }
    return total;
}
