// SPDX-License-Identifier: MIT
#include <cstring>

#include "zor/cli.h"

namespace zor::cli {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal places kept: any more could overflow the exact sum below.
constexpr int kMaxDecimals = 12;

}  // namespace

bool ParseDuration(const char* text, uint64_t max, uint64_t* milliseconds)
{
    const char* c = text;
    if (!IsDigit(*c))
        return false;
    uint64_t whole = 0;
    for (; IsDigit(*c); ++c) {
        if (whole > (UINT64_MAX - 9) / 10)
            return false;
        whole = whole * 10 + static_cast<uint64_t>(*c - '0');
    }
    // The fraction is `fraction` / `scale`.
    uint64_t fraction = 0, scale = 1;
    if (*c == '.') {
        ++c;
        if (!IsDigit(*c))
            return false;
        for (int places = 0; IsDigit(*c); ++c, ++places) {
            if (places == kMaxDecimals)
                return false;
            fraction = fraction * 10 + static_cast<uint64_t>(*c - '0');
            scale *= 10;
        }
    }
    uint64_t unit;
    if (*c == '\0' || std::strcmp(c, "ms") == 0)
        unit = 1;
    else if (std::strcmp(c, "s") == 0)
        unit = 1000;
    else if (std::strcmp(c, "min") == 0)
        unit = 60000;
    else
        return false;
    // Exact: a fraction of a millisecond is refused, not rounded.
    if (whole > max / unit || (fraction * unit) % scale != 0)
        return false;
    uint64_t total = whole * unit + fraction * unit / scale;
    if (total > max)
        return false;
    *milliseconds = total;
    return true;
}

}  // namespace zor::cli
