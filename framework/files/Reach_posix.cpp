#include "framework/files/Reach_posix.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "framework/files/Calls_posix.h"

namespace {

// The user's groups, their own first; none for a user the database lacks.
std::vector<gid_t> GroupsOf(uid_t uid) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buffer(4096);
    while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (!found) return {};
    int n = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) groups.resize(static_cast<std::size_t>(n));
    groups.resize(static_cast<std::size_t>(n));
    return groups;
}

// The folder's access list as the kernel keeps it; empty where it has
// none; nothing where it cannot be read.
std::optional<std::string> AccessListOf(int fd) {
    constexpr const char* kName = "system.posix_acl_access";
    for (;;) {
        const ssize_t need = sys::fgetxattr(fd, kName, nullptr, 0);
        if (need < 0) {
            if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) return std::string();
            return std::nullopt;
        }
        std::string acl(static_cast<std::size_t>(need), '\0');
        const ssize_t got = sys::fgetxattr(fd, kName, acl.data(), acl.size());
        if (got >= 0) return acl.substr(0, static_cast<std::size_t>(got));
        if (errno != ERANGE) return std::nullopt;
    }
}

// The POSIX access check for the search right: the owner's bits; else a
// named user's entry; else every group entry that matches (one granting
// is enough); else the others' bits. Entries but the owner's go through
// the mask.
bool Grants(const struct stat& st, const std::string& acl, uid_t uid, const std::vector<gid_t>& groups) {
    const auto member = [&](gid_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    if (uid == st.st_uid) return st.st_mode & S_IXUSR;
    if (acl.empty()) return member(st.st_gid) ? st.st_mode & S_IXGRP : st.st_mode & S_IXOTH;
    constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20, kX = 1;
    std::uint32_t version = 0;
    std::memcpy(&version, acl.data(), std::min(acl.size(), sizeof version));
    if (version != 2 || acl.size() < 4 || (acl.size() - 4) % 8 != 0) return false;  // not a form we know
    std::uint16_t mask = 7, other = 0;
    std::optional<std::uint16_t> named;
    bool groupMatched = false, groupGrants = false;
    for (std::size_t at = 4; at < acl.size(); at += 8) {
        std::uint16_t tag, perm;
        std::uint32_t id;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&perm, acl.data() + at + 2, 2);
        std::memcpy(&id, acl.data() + at + 4, 4);
        if (tag == kUser && id == uid) named = perm;
        if ((tag == kGroupObj && member(st.st_gid)) || (tag == kGroup && member(id))) {
            groupMatched = true;
            groupGrants = groupGrants || (perm & kX);
        }
        if (tag == kMask) mask = perm;
        if (tag == kOther) other = perm;
    }
    if (named) return *named & mask & kX;
    if (groupMatched) return groupGrants && (mask & kX);
    return other & kX;
}

}  // namespace

bool OwnerMaySearch(uid_t owner, const std::vector<std::shared_ptr<UniqueFd>>& folders) {
    if (owner == 0) return true;
    const std::vector<gid_t> groups = GroupsOf(owner);
    for (const auto& folder : folders) {
        struct stat st;
        if (!folder || sys::fstat(folder->get(), &st) != 0) return false;
        const auto acl = AccessListOf(folder->get());
        if (!acl || !Grants(st, *acl, owner, groups)) return false;
    }
    return true;
}
