// SPDX-License-Identifier: MIT
// zorprobe: runs the fixed exercise against the first board found.
#include <cstdio>

#include "console.h"
#include "zor/cli.h"
#include "zoriolib.h"

namespace {

ZorDevice device;

}  // namespace

int main()
{
    zor::cli::StartUp();
    InitZorLibraries();
    std::fputs("ZOR libraries successfully initialized.\n", stdout);

    if (OpenFirstZorDevice(&device) == -1) {
        std::fputs("Cannot locate ZOR device. Please make sure it is plugged in.\n", stdout);
        zor::cli::Flush();  // the hint on stderr comes after this line
        ExplainUnusableBoards();
        return zor::cli::Finish("zorprobe", 1);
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
    // The prompt must show before the wait; nobody can answer a prompt that
    // could not be shown.
    if (zor::cli::Flush() == zor::cli::Output::Written)
        WaitForKey();
    return zor::cli::Finish("zorprobe", 0);
}
