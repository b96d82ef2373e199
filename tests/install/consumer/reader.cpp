// SPDX-License-Identifier: MIT
// A C++ program on zor.hpp: reads pin 1.0 of the first board, or says why
// it cannot, with the library's words and code.
#include <cstdio>
#include <zor.hpp>

int main()
{
    try {
        zor::Board board;
        const zor::Pin pin("1.0");
        std::printf("%s=%d\n", pin.str().c_str(), board.get(pin));
        return 0;
    } catch (const zor::Error& e) {
        std::printf("%s (%d)\n", e.what(), e.code().value());
        return 1;
    }
}
