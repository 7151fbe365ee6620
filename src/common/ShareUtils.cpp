#include "common/ShareUtils.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Common {

namespace {

// File system magic numbers (linux/magic.h and the file systems' own headers).
constexpr std::array<std::uint32_t, 9> kNetworkMagic = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x01021997,  // 9P
    0x00C36400,  // Ceph
};
constexpr std::uint32_t kFuseMagic = 0x65735546;

// FUSE subtypes of network clients, as shown in the mount table ("fuse.sshfs").
constexpr std::array<std::string_view, 10> kNetworkFuseTypes = {
    "sshfs", "s3fs", "rclone", "gcsfuse", "glusterfs", "curlftpfs", "davfs", "smbnetfs", "ceph", "goofys",
};

// The file system type of the mount with that device in /proc/self/mountinfo, or empty.
std::string MountType(dev_t device) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source ...
        std::istringstream fields(line);
        std::string id, parent, deviceField;
        if (!(fields >> id >> parent >> deviceField) || deviceField != wanted) continue;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

bool IsNetworkFuse(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const std::string type = MountType(info.st_dev);
    constexpr std::string_view prefix = "fuse.";
    if (type.size() <= prefix.size() || type.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string_view subtype = std::string_view(type).substr(prefix.size());
    for (std::string_view network : kNetworkFuseTypes)
        if (EqualsIgnoreCase(subtype, network)) return true;
    return false;
}

}  // namespace

bool ShareUtils::IsNetworkFile(std::string_view fileName) {
    try {
        const std::string path(fileName);
        if (path.empty()) return false;
        struct statfs info {};
        if (::statfs(path.c_str(), &info) != 0) return false;
        const auto magic = static_cast<std::uint32_t>(info.f_type);
        for (std::uint32_t network : kNetworkMagic)
            if (magic == network) return true;
        return magic == kFuseMagic && IsNetworkFuse(path);
    } catch (...) {
        Common::TraceSwallowedException();
        return false;
    }
}

}  // namespace Veltrane::Oristal::Common
