// SPDX-License-Identifier: MIT
// The Linux side of the cases' peer: a child under the same preload, and
// the names a node also has.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "../cases/peer.h"
#include "../tools/process.h"

namespace cases {
namespace {

std::string OwnFolder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1);
}

// A folder of this process's own for links and markers, gone at its end.
struct Scratch {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zor-cases-" + std::to_string(getpid()));
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const std::filesystem::path& ScratchDir()
{
    static Scratch scratch;
    return scratch.dir;
}

}  // namespace

struct Peer::Impl {
    explicit Impl(const std::vector<std::string>& command) : process(command, zortest::Process::Mode::Pipes) {}
    zortest::Process process;
};

// The testbed and the preload are in this process's environment, which the
// child inherits.
Peer::Peer(const simboard::SimulatedHost&, const std::vector<std::string>& args)
{
    std::vector<std::string> command{OwnFolder() + "cases_peer"};
    command.insert(command.end(), args.begin(), args.end());
    impl_ = std::make_unique<Impl>(command);
}

Peer::~Peer() = default;

int Peer::finish(std::chrono::seconds limit)
{
    impl_->process.closeInput();
    return impl_->process.wait(limit);
}

std::string MarkerPath(const std::string& name) { return (ScratchDir() / name).string(); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> OtherNames(const simboard::SimulatedHost& host, size_t index)
{
    const std::string path = host.path(index);
    const std::string node = path.substr(path.rfind('/') + 1);
    const std::filesystem::path link = ScratchDir() / ("link-to-" + node);
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(path, link);
    // A link to a link, relative, then "..": every step resolved.
    const std::filesystem::path relative = ScratchDir() / ("relative-" + node);
    std::filesystem::remove(relative, ignored);
    std::filesystem::create_symlink(link.filename(), relative);
    return {"/dev/../dev/./" + node, link.string(), relative.string(), (ScratchDir() / ".." / ScratchDir().filename() / relative.filename()).string()};
}

}  // namespace cases
