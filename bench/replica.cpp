// SPDX-License-Identifier: MIT
#include "replica.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace bench {

// Vendor-defined usage page, one 3-byte report each way.
const std::vector<uint8_t> kReportDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x03, 0x09, 0x01, 0x81, 0x02, 0x95, 0x03, 0x09, 0x01, 0x91, 0x02, 0xC0};

namespace {

// The real /dev, reachable after tmpfs hides it.
int gRealDev = -1;
// This is set after the first replica is built, so later builds detach the old tmpfs mounts before
// mounting new ones.
bool gMounted = false;

// kHidrawMajor makes node N 246:N in its dev attribute, its /sys/dev/char link and its udev file.
// kUsbMajor names the USB devices' udev files.
constexpr unsigned kHidrawMajor = 246;
constexpr unsigned kUsbMajor = 189;
// Nodes are spread over hubs of eight ports: index i sits on bus i/8+1, port i%8+1.
constexpr unsigned kPortsPerHub = 8;

// Masks to 16 bits and pads to four digits, so 0xFF00 gives "FF00" or "ff00", and 1 gives "0001".
std::string Hex4(unsigned v, bool upper)
{
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", v & 0xFFFFu);
    return text;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Builds directories, files and links, keeping the first failure.
class Tree {
public:
    // This stays empty until the first failure. From then on every method does nothing, so a build
    // reports the earliest cause.
    std::string error;

    void Dir(const std::string& path)
    {
        // Creates each prefix in turn: "/sys/class/hidraw" makes "/sys", then "/sys/class", then
        // the whole path, and ignores those that exist. Searching from past the leading slash
        // skips the root, and substr with npos takes the whole path and ends the loop.
        for (size_t at = 1; error.empty() && at != std::string::npos;) {
            at = path.find('/', at + 1);
            std::string prefix = path.substr(0, at);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                error = Errno("mkdir " + prefix);
        }
    }

    void File(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        if (!error.empty())
            return;
        // The text must go in with one write. A short write counts as a failure, and the
        // descriptor is still closed.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            error = Errno("write " + path);
        if (fd >= 0)
            close(fd);
    }

    // A relative link through the nearest common directory, as sysfs makes.
    void Link(const std::string& target, const std::string& link)
    {
        if (!error.empty())
            return;
        // Both paths become components, and the link's own name is dropped, leaving the directory
        // it lives in.
        std::vector<std::string> t = Split(target), l = Split(link);
        l.pop_back();
        size_t common = 0;
        while (common < t.size() && common < l.size() && t[common] == l[common])
            ++common;
        if (common == t.size())  // a link to an ancestor names it from the level above
            --common;
        // Example: target /sys/bus/pci and link /sys/devices/pci0000:00/0000:00:14.0/subsystem
        // share one part. That gives three steps up from the link's directory, then bus/pci, so
        // the link reads ../../../bus/pci. For hid and hid/hidraw/hidraw0/device, the whole target
        // is common, so common drops by one and the link is ../../../ plus the hid directory's
        // name.
        std::string relative;
        for (size_t i = common; i < l.size(); ++i)
            relative += "../";
        for (size_t i = common; i < t.size(); ++i)
            relative += t[i] + (i + 1 < t.size() ? "/" : "");
        if (symlink(relative.c_str(), link.c_str()) != 0)
            error = Errno("symlink " + link);
    }

private:
    // Expects an absolute path: the leading slash is skipped, so /sys/bus/pci gives sys, bus, pci.
    static std::vector<std::string> Split(const std::string& path)
    {
        std::vector<std::string> parts;
        for (size_t at = 1; at < path.size();) {
            size_t end = path.find('/', at);
            if (end == std::string::npos)
                end = path.size();
            parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        return parts;
    }
};

bool Mount(const char* target, std::string& error)
{
    // A rebuild first detaches the previous tmpfs lazily, so the new one replaces it instead of
    // stacking over it.
    if (gMounted)
        umount2(target, MNT_DETACH);
    if (mount("tmpfs", target, "tmpfs", MS_NOSUID, "mode=755") != 0) {
        error = Errno(std::string("mount tmpfs on ") + target);
        return false;
    }
    return true;
}

bool WriteProc(const char* path, const std::string& text)
{
    // Used for the user namespace's files. Returns false when the file cannot be opened or the
    // text does not go in with one write.
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

bool EnterPrivateMounts(std::string& error)
{
    // A mount namespace alone needs privilege. On EPERM, a user namespace is created along with
    // it, and there the caller is root.
    if (unshare(CLONE_NEWNS) != 0) {
        // These are read before unsharing, because inside a new user namespace with no map yet the
        // ids no longer read as the caller's.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        // setgroups must read deny before an unprivileged process may write gid_map. Each map
        // makes id 0 inside the namespace the caller's own id, one id wide.
        if (errno != EPERM || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !WriteProc("/proc/self/setgroups", "deny") ||
            !WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            error = Errno("cannot get a private mount namespace (run as root)");
            return false;
        }
    }
    // Marking every mount private keeps the tmpfs mounts made later from propagating to the
    // namespace this process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = Errno("cannot make the mounts private");
        return false;
    }
    // This must be taken before BuildReplica covers /dev, since it binds the real devices through
    // this handle.
    gRealDev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (gRealDev < 0) {
        error = Errno("open /dev");
        return false;
    }
    return true;
}

bool BuildReplica(const std::vector<Node>& nodes, std::string& error)
{
    if (!Mount("/sys", error) || !Mount("/dev", error) || !Mount("/run", error))
        return false;
    gMounted = true;

    Tree tree;
    // A bind mount needs an existing target, so an empty file is made first and the real device is
    // bound over it through the saved handle.
    for (const char* name : {"null", "zero", "urandom"}) {
        std::string node = std::string("/dev/") + name;
        std::string real = "/proc/self/fd/" + std::to_string(gRealDev) + "/" + name;
        tree.File(node, "");
        if (tree.error.empty() && mount(real.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0)
            tree.error = Errno("bind " + node);
    }

    // A single host-controller directory that every hub hangs under. The pci bus links to it, and
    // it links back to the bus.
    const std::string pci = "/sys/devices/pci0000:00/0000:00:14.0";
    for (const char* dir : {"/sys/class/hidraw", "/sys/dev/char", "/sys/bus/pci/devices",
                            "/sys/bus/usb/devices", "/sys/bus/usb/drivers/usb",
                            "/sys/bus/usb/drivers/usbhid", "/sys/bus/hid/devices",
                            "/sys/bus/hid/drivers/hid-generic", "/run/udev/data", pci.c_str()})
        tree.Dir(dir);
    tree.File(pci + "/uevent", "DRIVER=xhci_hcd\nPCI_CLASS=C0330\nPCI_ID=8086:A36D\n"
                               "PCI_SUBSYS_ID=1028:0869\nPCI_SLOT_NAME=0000:00:14.0\n"
                               "MODALIAS=pci:v00008086d0000A36Dsv00001028sd00000869bc0Csc03i30\n");
    tree.File(pci + "/vendor", "0x8086\n");
    tree.File(pci + "/device", "0xa36d\n");
    tree.Link("/sys/bus/pci", pci + "/subsystem");
    tree.Link(pci, "/sys/bus/pci/devices/0000:00:14.0");

    // Records the buses already built, so each hub's files and links are written once, for the
    // first node on its bus.
    std::set<unsigned> hubs;
    for (const Node& n : nodes) {
        // Example: index 10 gives bus 2, port 3 and device number 4. That yields device directory
        // usb2/2-3, interface 2-3:1.0, HID directory 0003:VVVV:PPPP.000B and node hidraw10.
        const unsigned bus = n.index / kPortsPerHub + 1;
        const unsigned port = n.index % kPortsPerHub + 1;
        const unsigned devnum = port + 1;
        const std::string b = std::to_string(bus), p = std::to_string(port);
        const std::string hub = pci + "/usb" + b;
        const std::string device = hub + "/" + b + "-" + p;
        const std::string interface = device + "/" + b + "-" + p + ":1.0";
        const std::string hidName = "0003:" + Hex4(n.vendor, true) + ":" + Hex4(n.product, true) +
                                    "." + Hex4(n.index + 1, true);
        const std::string hid = interface + "/" + hidName;
        const std::string name = "hidraw" + std::to_string(n.index);
        const std::string raw = hid + "/hidraw/" + name;
        char busDev[32];

        if (hubs.insert(bus).second) {
            // The hub takes device number 1 on its bus, so its busDev reads 002/001 for bus 2 and
            // its minor is (bus-1)*128, which is 128.
            std::snprintf(busDev, sizeof busDev, "%03u/001", bus);
            tree.Dir(hub);
            tree.File(hub + "/uevent", "MAJOR=189\nMINOR=" + std::to_string((bus - 1) * 128) +
                                           "\nDEVNAME=bus/usb/" + busDev +
                                           "\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=1d6b/2/606\n"
                                           "TYPE=9/0/1\nBUSNUM=" + busDev + "\n");
            tree.File(hub + "/idVendor", "1d6b\n");
            tree.File(hub + "/idProduct", "0002\n");
            tree.File(hub + "/bcdDevice", "0606\n");
            tree.File(hub + "/product", "xHCI Host Controller\n");
            tree.Link("/sys/bus/usb", hub + "/subsystem");
            tree.Link("/sys/bus/usb/drivers/usb", hub + "/driver");
            tree.Link(hub, "/sys/bus/usb/devices/usb" + b);
            // udev's database names each file c, then major, a colon and minor, matching the
            // numbers in the uevent.
            tree.File("/run/udev/data/c" + std::to_string(kUsbMajor) + ":" +
                          std::to_string((bus - 1) * 128),
                      "I:1000000\nE:ID_VENDOR_ID=1d6b\nG:systemd\nV:1\n");
        }

        const std::string product = Hex4(n.vendor, false) + "/" + Hex4(n.product, false) + "/" +
                                    Hex4(n.release, false);
        // A device's minor falls in the same per-bus block of 128: bus 2, device 4 gives minor 131
        // and busDev 002/004.
        std::snprintf(busDev, sizeof busDev, "%03u/%03u", bus, devnum);
        tree.Dir(device);
        tree.File(device + "/uevent", "MAJOR=189\nMINOR=" + std::to_string((bus - 1) * 128 + devnum - 1) +
                                          "\nDEVNAME=bus/usb/" + busDev +
                                          "\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=" + product +
                                          "\nTYPE=0/0/0\nBUSNUM=" + busDev + "\n");
        tree.File(device + "/idVendor", Hex4(n.vendor, false) + "\n");
        tree.File(device + "/idProduct", Hex4(n.product, false) + "\n");
        tree.File(device + "/bcdDevice", Hex4(n.release, false) + "\n");
        tree.File(device + "/manufacturer", "Maker\n");
        tree.File(device + "/product", "Device " + std::to_string(n.index) + "\n");
        tree.File(device + "/serial", "S" + std::to_string(n.index) + "\n");
        tree.File(device + "/busnum", b + "\n");
        tree.File(device + "/devnum", std::to_string(devnum) + "\n");
        tree.File(device + "/bNumInterfaces", " 1\n");
        tree.File(device + "/speed", "12\n");
        tree.Link("/sys/bus/usb", device + "/subsystem");
        tree.Link("/sys/bus/usb/drivers/usb", device + "/driver");
        tree.Link(device, "/sys/bus/usb/devices/" + b + "-" + p);
        tree.File("/run/udev/data/c" + std::to_string(kUsbMajor) + ":" +
                      std::to_string((bus - 1) * 128 + devnum - 1),
                  "I:1000000\nE:ID_VENDOR_ID=" + Hex4(n.vendor, false) + "\nV:1\n");

        tree.Dir(interface);
        tree.File(interface + "/uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=" + product +
                                             "\nTYPE=0/0/0\nINTERFACE=3/0/0\nMODALIAS=usb:v" +
                                             Hex4(n.vendor, true) + "p" + Hex4(n.product, true) + "d" +
                                             Hex4(n.release, true) + "dc00dsc00dp00ic03isc00ip00in00\n");
        tree.File(interface + "/bInterfaceNumber", "00\n");
        tree.File(interface + "/bInterfaceClass", "03\n");
        tree.File(interface + "/bInterfaceSubClass", "00\n");
        tree.File(interface + "/bInterfaceProtocol", "00\n");
        tree.File(interface + "/bNumEndpoints", "02\n");
        tree.Link("/sys/bus/usb", interface + "/subsystem");
        tree.Link("/sys/bus/usb/drivers/usbhid", interface + "/driver");
        tree.Link(interface, "/sys/bus/usb/devices/" + b + "-" + p + ":1.0");

        // vp holds both ids as 0000VVVV:0000PPPP. The modalias takes its two halves and skips the
        // colon at position 8.
        const std::string vp = "0000" + Hex4(n.vendor, true) + ":0000" + Hex4(n.product, true);
        tree.Dir(hid);
        tree.File(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:" + vp + "\nHID_NAME=Maker Device " +
                                       std::to_string(n.index) + "\nHID_PHYS=usb-0000:00:14.0-" + p +
                                       "/input0\nHID_UNIQ=S" + std::to_string(n.index) +
                                       "\nMODALIAS=hid:b0003g0001v" + vp.substr(0, 8) + "p" +
                                       vp.substr(9) + "\n");
        tree.File(hid + "/report_descriptor",
                  std::string(kReportDescriptor.begin(), kReportDescriptor.end()));
        tree.File(hid + "/country", "00\n");
        tree.Link("/sys/bus/hid", hid + "/subsystem");
        tree.Link("/sys/bus/hid/drivers/hid-generic", hid + "/driver");
        tree.Link(hid, "/sys/bus/hid/devices/" + hidName);

        // The node's major:minor, used as its dev attribute, as its /sys/dev/char link name and in
        // its udev file name.
        const std::string devnode = std::to_string(kHidrawMajor) + ":" + std::to_string(n.index);
        tree.Dir(raw + "/power");
        tree.File(raw + "/dev", devnode + "\n");
        tree.File(raw + "/uevent", "MAJOR=" + std::to_string(kHidrawMajor) + "\nMINOR=" +
                                       std::to_string(n.index) + "\nDEVNAME=" + name + "\n");
        tree.File(raw + "/power/control", "auto\n");
        // device points up to the HID directory, an ancestor, so Link names it from the level
        // above.
        tree.Link(hid, raw + "/device");
        tree.Link("/sys/class/hidraw", raw + "/subsystem");
        tree.Link(raw, "/sys/class/hidraw/" + name);
        tree.Link(raw, "/sys/dev/char/" + devnode);
        tree.File("/run/udev/data/c" + devnode, "I:1000000\nG:uaccess\nQ:uaccess\nV:1\n");
        // The /dev node is an empty regular file that only its owner may read or write.
        tree.File("/dev/" + name, "", 0600);
    }
    // The tree's first failure, if any, becomes the result. A failed mount has already returned
    // before this.
    error = tree.error;
    return error.empty();
}

}  // namespace bench
