// SPDX-License-Identifier: MIT
// Another program beside a case (peer_main.cpp): it holds the board's lock
// between processes as zor.h documents it, or reads with the classic
// functions. It sees the case's simulated host as the case does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "simboard/simulated_host.h"

namespace cases {

class Peer {
public:
    Peer(const simboard::SimulatedHost& host, const std::vector<std::string>& args);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Its exit status once it has ended, or -1 when it had to be killed at
    // `limit`.
    int finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A file for a peer to say something through: it exists once said.
std::string MarkerPath(const std::string& name);
bool Exists(const std::string& path);

// Other names each host gives the interface at `index`, besides its path
// and location: on Linux the node through a symlink and through "..", on
// Windows its path in other letters. Each host's folder defines it.
std::vector<std::string> OtherNames(const simboard::SimulatedHost& host, size_t index);

}  // namespace cases
