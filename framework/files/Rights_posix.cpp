// Owner, mode, access list and attributes of a file that replaces another.
#include "framework/files/Rights_posix.h"

#include <cerrno>
#include <string_view>

#include "framework/core/Errors.h"
#include "framework/files/Calls_posix.h"

namespace {

// Extended attributes a replaced file keeps, as cp -a and rsync -AX keep
// them: its access list, the user's own, and the security ones where we
// may set them.
constexpr const char* kAccessList = "system.posix_acl_access";

enum class Kept { Everything, RightsOnly, UsersOnly };

// What a call that keeps a right says where the file system keeps none:
// FAT and exFAT over FUSE answer ENOSYS to fchmod, EOPNOTSUPP to the
// attribute calls.
bool Unsupported(int error) { return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

bool IsKept(std::string_view name, Kept kept) {
    const bool rights = name == kAccessList || name.starts_with("security.");
    const bool users = name.starts_with("user.");
    return kept == Kept::Everything ? rights || users : kept == Kept::RightsOnly ? rights : users;
}

// The kept attributes of the file open at `fd`; nothing when they cannot
// be read.
std::optional<std::vector<Attribute>> AttributesOf(int fd, Kept which) {
    std::vector<Attribute> kept;
    std::string names;
    for (;;) {  // the list may grow between asking its size and reading it
        const ssize_t need = sys::flistxattr(fd, nullptr, 0);
        if (need < 0) return Unsupported(errno) ? std::optional(kept) : std::nullopt;
        names.resize(static_cast<std::size_t>(need));
        const ssize_t got = sys::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (!IsKept(name, which)) continue;
        for (std::string value;;) {
            const ssize_t need = sys::fgetxattr(fd, name.c_str(), nullptr, 0);
            if (need < 0 && errno == ENODATA) break;  // removed meanwhile
            if (need < 0) return std::nullopt;
            value.resize(static_cast<std::size_t>(need));
            const ssize_t got = sys::fgetxattr(fd, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                kept.push_back({name, std::move(value)});
                break;
            }
            if (errno != ERANGE) return std::nullopt;
        }
    }
    return kept;
}

}  // namespace

std::optional<Rights> SourceRightsOf(int fd, const struct stat& st) {
    auto attributes = AttributesOf(fd, Kept::RightsOnly);
    if (!attributes) return std::nullopt;
    return Rights{st.st_uid, st.st_gid, (st.st_mode & 0777) | S_IRUSR | S_IWUSR, std::move(*attributes)};
}

Attempt RightsFor(int oldFd, const struct stat* old, const Rights* source, std::optional<Rights>& rights) {
    const auto keep = [&](Kept which, Rights made) {
        auto attributes = AttributesOf(oldFd, which);
        if (!attributes) return Attempt::Failed(CallCause(FileOp::Rights, errno), false);
        for (auto& a : *attributes) made.attributes.push_back(std::move(a));
        rights = std::move(made);
        return Attempt{};
    };
    if (!source) {
        if (!old) return {};
        return keep(Kept::Everything, Rights{old->st_uid, old->st_gid, old->st_mode & 07777, {}});
    }
    // An older backup may be anyone's: its owner and group would read the
    // lines it now holds.
    Rights made = *source;
    if (!old) {
        rights = std::move(made);
        return {};
    }
    made.mode &= ~(static_cast<mode_t>(077) & ~old->st_mode);
    return keep(Kept::UsersOnly, std::move(made));
}

Attempt GiveRights(int fd, const struct stat& mine, const Rights& rights) {
    const auto failed = [](int error) { return Attempt::Failed(CallCause(FileOp::Rights, error), false); };
    mode_t mode = rights.mode;
    if (mine.st_uid != rights.uid || mine.st_gid != rights.gid) {
        if (::geteuid() == 0) (void)!sys::fchown(fd, rights.uid, rights.gid);
        else if (mine.st_gid != rights.gid) (void)!sys::fchown(fd, static_cast<uid_t>(-1), rights.gid);
        struct stat now;
        if (sys::fstat(fd, &now) != 0) return failed(errno);
        if (now.st_gid != rights.gid) mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    bool hasAccessList = false;
    for (const auto& a : rights.attributes) {
        if (sys::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) == 0) {
            hasAccessList |= a.name == kAccessList;
        } else if (Unsupported(errno)) {
            // This file system keeps no attributes: an access list's named
            // users and groups lose their rights, and the owning group gets
            // none, since the mode's group bits stood for the list's mask.
            if (a.name == kAccessList) mode &= ~static_cast<mode_t>(S_IRWXG);
        } else if (!a.name.starts_with("security.")) {
            return failed(errno);
        }
    }
    if (!hasAccessList && sys::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && !Unsupported(errno))
        return failed(errno);
    // Last: it also sets the access list's mask from the group bits.
    if (sys::fchmod(fd, mode) == 0) return {};
    if (!Unsupported(errno)) return failed(errno);
    // A file system without modes shows its own for every file, the old one
    // as well; the new file may go on with it only where it lets no more
    // users in than the rights do.
    struct stat now;
    if (sys::fstat(fd, &now) != 0 || (now.st_mode & 077 & ~mode) != 0)
        return Attempt::Failed(SystemCause(FileOp::Rights, ENOTSUP), false);
    return {};
}
