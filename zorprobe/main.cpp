// SPDX-License-Identifier: MIT
// zorprobe: runs the fixed exercise against the first board found.
#include <cstdio>

#include "key.h"
#include "zoriolib.h"

namespace {

ZorDevice device;

}  // namespace

int main()
{
    InitZorLibraries();
    std::fputs("ZOR libraries successfully initialized.\n", stdout);

    if (OpenFirstZorDevice(&device) == -1) {
        std::fputs("Cannot locate ZOR device. Please make sure it is plugged in.\n", stdout);
        return 1;
    }
    std::fputs("ZOR device opened.\n", stdout);

    SetDataBit(&device, 0, 6, 1);
    SetDataBit(&device, 0, 7, 0);
    std::fputs("Written '1' on 0.6, written '0' on 0.7\n", stdout);

    SetISink(&device, 0, 6, 15);
    std::fputs("Intensity set to 0xf on 0.6\n", stdout);

    uint8_t value = ReadDataBit(&device, 1, 0);
    std::printf("Value read from ZOR device: %d\n", value);

    CloseZorDevice(&device);
    std::fputs("ZOR device successfully closed.\n", stdout);

    std::fputs("Press ENTER to exit.\n", stdout);
    // Through a pipe stdout is fully buffered: the prompt must show before
    // the wait.
    std::fflush(stdout);
    WaitForKey();
    return 0;
}
