// SPDX-License-Identifier: MIT
// What the library asked of the stand-in setupapi.dll: the enumeration
// indexes a scan examined, and whether each was examined in a
// device-information set of its own, built and destroyed around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simboard/standin.h"

namespace zorwin {

using Indexes = std::vector<uint32_t>;

inline Indexes Range(uint32_t from, uint32_t to)
{
    Indexes r;
    for (uint32_t i = from; i < to; ++i)
        r.push_back(i);
    return r;
}

struct Scan {
    bool ownSets = true;
    Indexes indexes;
    std::string trace;  // the log, for failure messages
};

// The scans since the last call, together.
inline Scan TakeScan()
{
    std::vector<SimboardEvent> events(4096);
    int n = SimboardStandinEvents(events.data(), (int)events.size());
    SimboardStandinClearEvents();
    Scan scan;
    if (n > (int)events.size()) {
        scan.ownSets = false;
        n = (int)events.size();
    }
    for (int k = 0; k < n; ++k) {
        char item[32];
        std::snprintf(item, sizeof item, events[k].kind == SimboardSetEnumerated ? "%s%c%d:%u" : "%s%c%d",
                      k ? " " : "", events[k].kind, events[k].set, events[k].index);
        scan.trace += item;
    }
    if (n % 3 != 0)
        scan.ownSets = false;
    int lastSet = 0;
    for (int k = 0; k + 2 < n; k += 3) {
        const SimboardEvent* e = &events[k];
        int s = e[0].set;
        if (e[0].kind != SimboardSetBuilt || e[1].kind != SimboardSetEnumerated || e[2].kind != SimboardSetDestroyed ||
            e[1].set != s || e[2].set != s || s <= lastSet)
            scan.ownSets = false;
        lastSet = s;
        scan.indexes.push_back(e[1].index);
    }
    if (SimboardStandinLiveSets() != 0)
        scan.ownSets = false;
    return scan;
}

inline std::string Describe(const Scan& s) { return "sets: " + s.trace; }

}  // namespace zorwin
