// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zor/cli.h"

namespace zor::cli {
namespace {

// The first write error seen, kept since stdio forgets which it was.
int gWriteError;

}  // namespace

Output Flush()
{
    errno = 0;
    if (gWriteError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        gWriteError = errno != 0 ? errno : EIO;
    if (gWriteError == 0)
        return Output::Written;
    return gWriteError == EPIPE ? Output::ReaderGone : Output::Failed;
}

int Finish(const char* program, int status)
{
    if (Flush() != Output::Failed)
        return status;
    std::fprintf(stderr, "%s: cannot write output: %s\n", program, std::strerror(gWriteError));
    return 1;
}

}  // namespace zor::cli
