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
    Impl(const std::vector<std::string>& command, const std::vector<std::string>& environment)
        : process(command, zortest::Process::Mode::Pipes, environment)
    {
    }
    zortest::Process process;
};

namespace {

// The peer and the library, copied where any user may run them: the build
// may sit in a folder only root can enter.
std::string Reachable()
{
    const std::filesystem::path dir = ScratchDir() / "programs";
    std::error_code ignored;
    std::filesystem::create_directories(dir);
    for (const std::filesystem::path& p : {ScratchDir(), dir})
        std::filesystem::permissions(p, std::filesystem::perms(0755), ignored);
    const std::pair<std::string, std::string> files[] = {{OwnFolder() + "cases_peer", "cases_peer"},
                                                          {ZORIOLIB_PATH, ZORIOLIB_SONAME}};
    for (const auto& [from, name] : files) {
        std::filesystem::copy_file(from, dir / name, std::filesystem::copy_options::overwrite_existing, ignored);
        std::filesystem::permissions(dir / name, std::filesystem::perms(0755), ignored);
    }
    return dir.string();
}

}  // namespace

// The testbed and the preload are in this process's environment, which the
// child inherits.
Peer::Peer(const simboard::SimulatedHost&, const std::vector<std::string>& args, bool unprivileged)
{
    std::vector<std::string> command{OwnFolder() + "cases_peer"};
    std::vector<std::string> environment;
    if (unprivileged && geteuid() == 0) {
        const std::string dir = Reachable();
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", dir + "/cases_peer"};
        environment.push_back("LD_LIBRARY_PATH=" + dir);
    }
    command.insert(command.end(), args.begin(), args.end());
    impl_ = std::make_unique<Impl>(command, environment);
}

Peer::~Peer() = default;

int Peer::finish(std::chrono::seconds limit, std::string* output)
{
    impl_->process.closeInput();
    const int status = impl_->process.wait(limit);
    if (output != nullptr)
        *output = impl_->process.out() + impl_->process.err();
    return status;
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
