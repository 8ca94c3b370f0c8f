// Which symbolic links are followed: the one rule for every file we read or
// replace.
#include "framework/files/Links_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one name

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> TargetOf(const std::string& link, const struct stat& st) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t len = ::readlink(link.c_str(), target.data(), target.size());
    if (len <= 0 || static_cast<std::size_t>(len) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(len));
    return target;
}

// The rule of careful path resolvers, whatever the folder: another user may
// put a link in any folder they may write to, sticky or not (a shared
// folder, their own one that an administrator updates). A link of ours is
// followed, and one whose owner owns what it points to: that leads only to
// what its owner could have put there themselves. A link to anyone else's
// file, or to nothing, is never followed.
bool MayFollow(const struct stat& link, const struct stat* pointee) {
    return link.st_uid == ::geteuid() || (pointee && pointee->st_uid == link.st_uid);
}

// `passed` gets every link followed on the way.
std::optional<std::string> Resolve(const std::string& name, bool followLast, int& links,
                                   std::vector<std::string>* passed) {
    std::string done = (!name.empty() && name[0] == '/') ? "/" : "";  // holds no links
    std::string rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        const std::string next = Join(done, part);
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) return rest.empty() ? next : next + "/" + rest;
        if (!S_ISLNK(st.st_mode) || (rest.empty() && !followLast)) {
            done = next;
            continue;
        }
        const auto target = ++links <= kMaxLinks ? TargetOf(next, st) : std::nullopt;
        if (!target) return std::nullopt;
        // What the link points to, a link there not yet followed: a chain is
        // judged one link at a time.
        const auto pointee = Resolve((*target)[0] == '/' ? *target : Join(done, *target), false, links, passed);
        struct stat to;
        if (!pointee || !MayFollow(st, ::lstat(pointee->c_str(), &to) == 0 ? &to : nullptr)) return std::nullopt;
        if (passed) passed->push_back(next);
        // On from there: the pointee's folder holds no links.
        const auto cut = pointee->rfind('/');
        done = cut == std::string::npos ? "" : cut == 0 ? "/" : pointee->substr(0, cut);
        const std::string base = cut == std::string::npos ? *pointee : pointee->substr(cut + 1);
        rest = rest.empty() ? base : base + "/" + rest;
    }
    return done.empty() ? "." : done;
}

// Whether two names are one name in one folder.
bool SameEntry(const std::string& a, const std::string& b) {
    struct stat x, y;
    return BaseOf(a) == BaseOf(b) && ::stat(DirectoryOf(a).c_str(), &x) == 0 &&
           ::stat(DirectoryOf(b).c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::optional<std::string> ResolveLinks(const std::string& name, bool followLast) {
    int links = 0;
    return Resolve(name, followLast, links, nullptr);
}

bool ChangesWhatShows(const std::string& path, const std::string& shown) {
    int links = 0;
    std::vector<std::string> passed;
    const auto resolved = Resolve(shown, true, links, &passed);
    if (resolved) passed.push_back(*resolved);
    for (const auto& entry : passed)
        if (SameEntry(path, entry)) return true;
    return false;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
