/*
 * Finds a path's folder by text alone, never asking the disk.
 */
#include "framework/files/Links.h"

std::string DirectoryOf(const std::string& path) {
    const auto cut = path.find_last_of(kFolderEnds);
    // Keeping the separator makes "/a" give "/", not an empty name.
    return cut == std::string::npos ? "." : path.substr(0, cut + 1);
}
