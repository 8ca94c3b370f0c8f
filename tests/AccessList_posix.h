// Access lists and extended attributes of files, as the tests set and read
// them.
#pragma once

#include <sys/xattr.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>

// A POSIX access list as the kernel keeps it in system.posix_acl_access:
// version 2, then (tag, permissions, id) entries in tag order.
inline std::string AccessList(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::string bytes;
    const auto put = [&bytes](auto v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(std::uint32_t{2});
    for (const auto& [tag, perm, id] : entries) {
        put(tag);
        put(perm);
        put(id);
    }
    return bytes;
}
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;
constexpr const char* kAclName = "system.posix_acl_access";

inline std::optional<std::string> Attribute(const std::string& file, const char* name) {
    const ssize_t size = ::getxattr(file.c_str(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
}
