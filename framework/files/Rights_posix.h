// Who may do what with a file that replaces another (Files_posix.cpp).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/files/Steps.h"

struct Attribute {
    std::string name;
    std::string value;
};

struct Rights {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::vector<Attribute> attributes;  // the access list and the other kept ones
};

// The rights a backup of the file open at `fd` (`st`) takes: its owner,
// group, mode (its owner always may read and write it) and access list.
// Nothing where its attributes cannot be read.
std::optional<Rights> SourceRightsOf(int fd, const struct stat& st);

// The rights the new file gets. A replaced file keeps its own. A backup
// (`source`: the rights of the file whose lines it holds) takes those,
// whoever made an older backup: of that one only the group and other rights
// it lacked stay shut, and its user attributes stay. Nothing for a new file
// that is no backup: it is made as usual. `old` and `oldFd` are the file
// replaced, if any. Done, or why its attributes cannot be read.
Attempt RightsFor(int oldFd, const struct stat* old, const Rights* source, std::optional<Rights>& rights);

// Gives the new, still empty file its rights. Owner and group are set where
// we may set them; a group we cannot set gets no rights. An access list we
// cannot set stops the replace, and so does a user attribute (it would be
// lost without a word); one the file inherited from its folder goes when
// the rights have none: the new file must not be open to more users than
// the rights say. A file system that keeps no modes, owners or attributes
// (the calls say "not supported": FAT over FUSE) has no such rights to
// keep: the file goes on with what it shows for every file, unless that
// lets in more users than the rights do. Where only the access list cannot
// be kept, its group gets no rights. Done, or why not.
Attempt GiveRights(int fd, const struct stat& mine, const Rights& rights);
