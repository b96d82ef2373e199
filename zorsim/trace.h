// One line of --trace output per report.
#pragma once

#include <string>

#include "simboard/hidraw_board.h"

namespace zorsim {

// "host -> board 00 02 BF  data bit set, port 0, bit 6", without a newline.
std::string DescribeTraffic(const simboard::Traffic& traffic);

}  // namespace zorsim
