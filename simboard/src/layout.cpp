// SPDX-License-Identifier: MIT
// What every platform's simulated host shares.
#include "simboard/simulated_host.h"

namespace simboard {

bool SimulatedHost::Offers(const Layout& layout)
{
    for (const Interface& i : layout)
        if (!Offers(i))
            return false;
    return true;
}

}  // namespace simboard
