// Which symbolic links are followed, judged from opened folders: the one
// rule for every file we read or replace.
#include "framework/files/Links_posix.h"

#include <deque>
#include <vector>

#include "framework/files/Calls_posix.h"
#include "framework/files/Reach_posix.h"

const char kFolderEnds[] = "/";

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one name

// A name in a folder, as the folder's device and number and the part.
struct Entry {
    dev_t dev;
    ino_t ino;
    std::string base;
    bool operator==(const Entry&) const = default;
};

std::deque<std::string> PartsOf(const std::string& name) {
    std::deque<std::string> parts;
    for (std::size_t at = 0; at <= name.size();) {
        const auto slash = name.find('/', at);
        const auto end = slash == std::string::npos ? name.size() : slash;
        if (end > at && name.compare(at, end - at, ".") != 0) parts.push_back(name.substr(at, end - at));
        at = end + 1;
    }
    return parts;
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

// The link's target, read between two looks at the link: a link swapped
// meanwhile is not read as the one judged. Read until it fits: some links
// (those in /proc) report a size of 0.
std::optional<std::string> TargetOf(const Place& at, const std::string& part, const struct stat& st) {
    constexpr std::size_t kMost = std::size_t{1} << 20;
    std::string target;
    ssize_t len = 0;
    for (std::size_t room = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1;; room *= 2) {
        target.assign(room, '\0');
        len = sys::readlinkat(at.Dir(), part.c_str(), target.data(), target.size());
        if (len < 0 || static_cast<std::size_t>(len) < target.size() || room >= kMost) break;
    }
    struct stat again;
    if (len <= 0 || static_cast<std::size_t>(len) >= target.size() ||
        sys::fstatat(at.Dir(), part.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, again) ||
        again.st_ctim.tv_sec != st.st_ctim.tv_sec || again.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
        return std::nullopt;
    target.resize(static_cast<std::size_t>(len));
    return target;
}

// Opens the folder `part` that `st` describes, for reading where we may list
// it, else as a path; it must be the folder judged.
bool EnterFolder(Place& at, const std::string& part, const struct stat& st, ErrorCause& why) {
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool listable = true;
    int fd = sys::openat(at.Dir(), part.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) {
        listable = false;
        fd = sys::openat(at.Dir(), part.c_str(), O_PATH | flags);
    }
    if (fd < 0) {
        why = CallCause(FileOp::Open, errno);
        return false;
    }
    auto folder = std::make_shared<UniqueFd>(fd);
    struct stat opened;
    if (sys::fstat(fd, &opened) != 0 || !SameFile(opened, st)) {
        why = Refused(Refusal::Changed, FileOp::Open);
        return false;
    }
    at.folder = std::move(folder);
    at.listable = listable;
    return true;
}

struct Walk {
    bool followLast;
    int links = 0;
    std::vector<Entry>* passed = nullptr;  // every link followed on the way
    std::vector<std::shared_ptr<UniqueFd>>* searched = nullptr;  // every folder a part was looked up in
};

// The folder of `at`, open: the current folder is opened for the look.
std::shared_ptr<UniqueFd> FolderOf(const Place& at) {
    if (at.folder) return at.folder;
    int fd = sys::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fd = sys::openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_shared<UniqueFd>(fd);
}

std::optional<Place> Resolve(Place at, const std::string& name, Walk& walk, ErrorCause& why);

// Follows the link `part` in `at`: `at` becomes the folder of what it points
// to and `parts` go on from there, or false where the rule refuses it.
bool Follow(Place& at, const std::string& part, const struct stat& st, std::deque<std::string>& parts, Walk& walk,
            ErrorCause& why) {
    const auto target = ++walk.links <= kMaxLinks ? TargetOf(at, part, st) : std::nullopt;
    if (!target) {
        why = walk.links > kMaxLinks ? SystemCause(FileOp::Open, ELOOP) : Refused(Refusal::Changed, FileOp::Open);
        return false;
    }
    // What the link points to, a link there not yet followed: a chain is
    // judged one link at a time.
    std::vector<std::shared_ptr<UniqueFd>> searched;
    Walk inner{false, walk.links, walk.passed, &searched};
    Place from = at;
    if ((*target)[0] == '/') from = Place{};
    auto to = Resolve(std::move(from), *target, inner, why);
    walk.links = inner.links;
    if (!to) return false;
    if (!MayFollow(st, to->found ? &*to->found : nullptr)) {
        why = Refused(Refusal::LinkNotFollowed, FileOp::Open);
        return false;
    }
    // Another user's link leads only where they could go themselves: each
    // folder on its way must let them search it.
    if (st.st_uid != ::geteuid() && !OwnerMaySearch(st.st_uid, searched)) {
        why = Refused(Refusal::LinkOwnerCannotReach, FileOp::Open);
        return false;
    }
    if (walk.searched) walk.searched->insert(walk.searched->end(), searched.begin(), searched.end());
    if (walk.passed) {
        struct stat folder;
        if (sys::fstatat(at.Dir(), ".", &folder, 0) == 0) walk.passed->push_back({folder.st_dev, folder.st_ino, part});
    }
    parts.push_front(to->base);
    // The pointee judged is what the walk meets next: swapped meanwhile, it
    // is refused there.
    const auto judged = to->found;
    at = std::move(*to);
    at.found = judged;
    return true;
}

std::optional<Place> Resolve(Place at, const std::string& name, Walk& walk, ErrorCause& why) {
    if (!name.empty() && name[0] == '/') {
        struct stat root;
        at = Place{};
        if (sys::fstatat(AT_FDCWD, "/", &root, 0) != 0 || !EnterFolder(at, "/", root, why)) return std::nullopt;
    }
    std::deque<std::string> parts = PartsOf(name);
    if (parts.empty()) parts.push_back(".");
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const auto judged = std::exchange(at.found, std::nullopt);
        if (walk.searched) walk.searched->push_back(FolderOf(at));
        struct stat st;
        if (sys::fstatat(at.Dir(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && parts.empty() && !judged) {
                at.base = part;
                return at;
            }
            why = CallCause(FileOp::Open, errno);
            return std::nullopt;
        }
        if (judged && (!SameFile(*judged, st) || judged->st_uid != st.st_uid)) {
            why = Refused(Refusal::Changed, FileOp::Open);
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode) && (!parts.empty() || walk.followLast)) {
            if (!Follow(at, part, st, parts, walk, why)) return std::nullopt;
            continue;
        }
        if (parts.empty()) {
            at.base = part;
            at.found = st;
            return at;
        }
        if (!S_ISDIR(st.st_mode)) {
            why = SystemCause(FileOp::Open, ENOTDIR);
            return std::nullopt;
        }
        if (!EnterFolder(at, part, st, why)) return std::nullopt;
    }
    return at;
}

std::optional<Entry> EntryOf(const Place& place) {
    struct stat folder;
    if (sys::fstatat(place.Dir(), ".", &folder, 0) != 0) return std::nullopt;
    return Entry{folder.st_dev, folder.st_ino, place.base};
}

}  // namespace

std::optional<Place> Locate(const std::string& name, bool followLast, ErrorCause& why) {
    Walk walk{followLast};
    return Resolve(Place{}, name, walk, why);
}

bool ChangesWhatShows(const Place& place, const std::string& shown) {
    std::vector<Entry> passed;
    Walk walk{true, 0, &passed};
    ErrorCause why;
    const auto resolved = Resolve(Place{}, shown, walk, why);
    if (resolved) {
        if (const auto last = EntryOf(*resolved)) passed.push_back(*last);
    }
    const auto entry = EntryOf(place);
    if (!entry) return true;  // what cannot be looked at is not risked
    for (const auto& e : passed)
        if (e == *entry) return true;
    return false;
}
