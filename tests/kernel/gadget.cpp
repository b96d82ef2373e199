// SPDX-License-Identifier: MIT
#include "gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/uhid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simboard/report_descriptor.h"

namespace zorkernel {
namespace {

using namespace std::chrono_literals;

using simboard::kReportDescriptor;

// Enumeration under TCG takes a second or two; this only bounds a fault.
constexpr auto kHostTimeout = 20s;

// Appends strerror(errno), so errno must still hold the failing call's value when this runs; Write
// and UhidDevice save it around close for this.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Write(const std::string& path, const void* data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open " + path);
    // A single write call; anything short of the full size is treated as a failure.
    ssize_t n = write(fd, data, size);
    int saved = errno;
    close(fd);
    errno = saved;
    if (n != static_cast<ssize_t>(size))
        Fail("write " + path);
}

void Write(const std::string& path, const std::string& text) { Write(path, text.data(), text.size()); }

// At least four hex digits after a 0x prefix: 255 becomes 0x00ff, 0x1234 stays 0x1234.
std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void MakeDir(const std::string& path)
{
    // An existing directory is accepted, so MakeDir does not fail on one left over from an earlier
    // gadget.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Fail("mkdir " + path);
}

// The hidraw node whose sysfs path contains `marker`, once /dev has it too.
std::optional<unsigned> FindHidraw(const std::string& marker)
{
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr)
        return std::nullopt;
    std::optional<unsigned> found;
    // Should several nodes match, the last one readdir returns is kept.
    while (dirent* entry = readdir(dir)) {
        unsigned n;
        if (std::sscanf(entry->d_name, "hidraw%u", &n) != 1)
            continue;
        char path[PATH_MAX];
        std::string link = std::string("/sys/class/hidraw/") + entry->d_name;
        // realpath turns the class symlink into the device's full sysfs path, which names the
        // controller the node hangs under.
        if (realpath(link.c_str(), path) == nullptr || !std::strstr(path, marker.c_str()))
            continue;
        // sysfs can list the node before its /dev entry exists; it counts only once both are
        // there.
        if (access(("/dev/" + std::string(entry->d_name)).c_str(), F_OK) == 0)
            found = n;
    }
    closedir(dir);
    return found;
}

bool WaitUntil(const std::function<bool()>& condition)
{
    auto end = std::chrono::steady_clock::now() + kHostTimeout;
    // Polls every 10 ms until kHostTimeout has passed, then gives up with false; the condition
    // runs at least once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

unsigned WaitForHidraw(const std::string& marker)
{
    std::optional<unsigned> n;
    if (!WaitUntil([&] { return (n = FindHidraw(marker)).has_value(); }))
        throw std::runtime_error("no hidraw node appeared under " + marker);
    return *n;
}

}  // namespace

// The slashes in hostMarker_ make it match whole names: /dummy_hcd.1/ does not match inside
// /dummy_hcd.10/.
Gadget::Gadget(const std::string& name, int udc, GadgetShape shape)
    : dir_("/sys/kernel/config/usb_gadget/" + name),
      function_(dir_ + "/functions/hid." + name),
      udc_("dummy_udc." + std::to_string(udc)),
      hostMarker_("/dummy_hcd." + std::to_string(udc) + "/")
{
    // If either step throws, whatever was built is torn down before the exception goes on.
    try {
        Build(name, shape);
        plug();
    } catch (...) {
        // Left behind, it would make every later gadget of this name fail.
        Remove();
        throw;
    }
}

void Gadget::Build(const std::string& name, const GadgetShape& shape)
{
    MakeDir(dir_);
    Write(dir_ + "/idVendor", Hex(shape.vendor));
    Write(dir_ + "/idProduct", Hex(shape.product));
    Write(dir_ + "/bcdDevice", Hex(shape.release));
    MakeDir(dir_ + "/strings/0x409");
    Write(dir_ + "/strings/0x409/product", name);
    MakeDir(function_);
    Write(function_ + "/protocol", "0");
    Write(function_ + "/subclass", "0");
    Write(function_ + "/report_length", "2");
    Write(function_ + "/report_desc", kReportDescriptor, sizeof kReportDescriptor);
    // The attribute is written only to turn the OUT endpoint off; otherwise it keeps its default.
    if (!shape.outEndpoint)
        Write(function_ + "/no_out_endpoint", "1");
    MakeDir(dir_ + "/configs/c.1");
    if (symlink(function_.c_str(), (dir_ + "/configs/c.1/hid." + name).c_str()) != 0)
        Fail("linking the function into the configuration");

    // The function's dev attribute reads as major:minor; the minor names the node, so 240:1 gives
    // /dev/hidg1.
    std::ifstream dev(function_ + "/dev");
    unsigned major, minor;
    char colon;
    if (!(dev >> major >> colon >> minor))
        throw std::runtime_error("cannot read " + function_ + "/dev");
    hidg_ = "/dev/hidg" + std::to_string(minor);
}

Gadget::~Gadget() { Remove(); }

void Gadget::Remove()
{
    // Failures of unplug or of the wait are swallowed, and unlink and rmdir results ignored, so
    // Remove can run from the destructor and from the constructor's catch.
    try {
        if (plugged_)
            unplug();
        // The next gadget must not meet this one's node on the host.
        WaitUntil([&] { return !FindHidraw(hostMarker_); });
    } catch (const std::exception&) {
    }
    // Teardown goes in the reverse order of Build: the configuration link, then each directory
    // from the innermost out.
    std::string name = function_.substr(function_.rfind('/') + 1);
    unlink((dir_ + "/configs/c.1/" + name).c_str());
    rmdir((dir_ + "/configs/c.1").c_str());
    rmdir(function_.c_str());
    rmdir((dir_ + "/strings/0x409").c_str());
    rmdir(dir_.c_str());
}

void Gadget::plug()
{
    Write(dir_ + "/UDC", udc_);
    // Set before waiting, so that if the hidraw or hidg wait throws, Remove still unplugs.
    plugged_ = true;
    hidraw_ = WaitForHidraw(hostMarker_);
    if (!WaitUntil([&] { return access(hidg_.c_str(), F_OK) == 0; }))
        throw std::runtime_error(hidg_ + " did not appear");
}

void Gadget::unplug()
{
    // A lone newline empties UDC, taking the gadget off its controller.
    Write(dir_ + "/UDC", "\n");
    plugged_ = false;
}

UhidDevice::UhidDevice(uint16_t vendor, uint16_t product, uint16_t version)
{
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        Fail("open /dev/uhid");
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name, "uhid %04x:%04x",
                  vendor, product);
    event.u.create2.rd_size = sizeof kReportDescriptor;
    std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    event.u.create2.bus = 0x03;  // BUS_USB, as the HID_ID of a USB device
    event.u.create2.vendor = vendor;
    event.u.create2.product = product;
    event.u.create2.version = version;
    // On a short write the descriptor is closed with errno kept, so Fail reports the write's
    // error.
    if (write(fd_, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
        int saved = errno;
        close(fd_);
        errno = saved;
        Fail("creating the uhid device");
    }
    // The marker matches every uhid device's node, not only this one's.
    hidraw_ = WaitForHidraw("/uhid/");
}

UhidDevice::~UhidDevice()
{
    uhid_event event{};
    event.type = UHID_DESTROY;
    ssize_t n = write(fd_, &event, sizeof event);
    (void)n;  // closing destroys it as well
    close(fd_);
    // Likewise waits until no uhid node at all is left.
    WaitUntil([] { return !FindHidraw("/uhid/"); });
}

int OpenDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace zorkernel
