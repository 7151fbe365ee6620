// Whether a file lies on a network share.
#pragma once

#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

class KIV_API ShareUtils {
public:
    // True when the file system holding the file is a network file system: NFS, SMB/CIFS, SMB2,
    // AFS, Coda, NCP, 9P, Ceph, or a FUSE file system whose type names a network client (sshfs,
    // s3fs, rclone, gcsfuse, glusterfs, curlftpfs and the like). False for local file systems and
    // for a file that does not exist or cannot be examined.
    static bool IsNetworkFile(std::string_view fileName);
};

}  // namespace Veltrane::Oristal::Common
