// SPDX-License-Identifier: MIT
// The cases' other program:
//   peer lock PATH MARKER MILLISECONDS
//       takes the board's lock between processes as zor.h documents it,
//       creates MARKER, holds the lock for that long, and ends with 0;
//   peer classic PORT BIT EXPECTED COUNT
//       reads the pin COUNT times with ReadDataBit on the first board, and
//       ends with how many reads were not EXPECTED (100 at most), or 101
//       when no board opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "peer_lock.h"
#include "zoriolib.h"

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock" && argc == 5) {
        cases::HeldLock lock(argv[2]);
        if (!lock.held())
            return 102;
        if (std::FILE* marker = std::fopen(argv[3], "w"))
            std::fclose(marker);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
        return 0;
    }
    if (mode == "classic" && argc == 6) {
        InitZorLibraries();
        ZorDevice d{};
        if (OpenFirstZorDevice(&d) == -1)
            return 101;
        const int port = std::atoi(argv[2]), bit = std::atoi(argv[3]), expected = std::atoi(argv[4]);
        int wrong = 0;
        for (int i = std::atoi(argv[5]); i > 0; --i)
            wrong += ReadDataBit(&d, static_cast<uint8_t>(port), static_cast<uint8_t>(bit)) != expected;
        CloseZorDevice(&d);
        return wrong > 100 ? 100 : wrong;
    }
    std::fprintf(stderr, "usage: peer lock PATH MARKER MS | peer classic PORT BIT EXPECTED COUNT\n");
    return 2;
}
