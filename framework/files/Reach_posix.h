// Whether another user could reach a file: what a link of theirs may lead
// to. Judged as the kernel judges a lookup of theirs, from folders opened.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "framework/files/Handles_posix.h"

// Whether `owner` (with their groups from the user database) may search
// every one of these open folders, by mode and access list. Root may
// search any. False where a folder's rights cannot be read.
bool OwnerMaySearch(uid_t owner, const std::vector<std::shared_ptr<UniqueFd>>& folders);
