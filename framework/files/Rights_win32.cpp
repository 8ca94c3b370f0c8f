// What a file that replaces another keeps on Windows.
#include "framework/files/Rights_win32.h"

#include <cstring>

#include "framework/core/Errors.h"
#include "framework/files/Calls_win32.h"

namespace {

bool SameAccessList(std::vector<char>& a, std::vector<char>& b) {
    BOOL presentA = FALSE, presentB = FALSE, defaultedA = FALSE, defaultedB = FALSE;
    PACL aclA = nullptr;
    PACL aclB = nullptr;
    // An empty buffer means no list was read: two such count as the same, one alone as different.
    if (a.empty() || b.empty() || !::GetSecurityDescriptorDacl(a.data(), &presentA, &aclA, &defaultedA) ||
        !::GetSecurityDescriptorDacl(b.data(), &presentB, &aclB, &defaultedB))
        return a.empty() && b.empty();
    // A list present but null lets everyone in, so it matches only another null one, not an absent
    // one.
    if (!presentA || !presentB || !aclA || !aclB) return presentA == presentB && !aclA == !aclB;
    // Compared byte for byte: the same entries in another order count as different.
    return aclA->AclSize == aclB->AclSize && std::memcmp(aclA, aclB, aclA->AclSize) == 0;
}

}  // namespace

std::vector<char> AccessListOf(const std::string& name) {
    DWORD need = 0;
    // Asked with no buffer, the call fails but leaves the size in `need`; still 0, there is
    // nothing to read and the result is empty.
    win::GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<char> sd(need);
    if (need == 0 || !win::GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
        sd.clear();
    return sd;
}

KeptTraits TraitsOf(const std::string& fileName, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    KeptTraits kept;
    kept.attributes = data.dwFileAttributes & KeptTraits::kAttributes;
    kept.created = data.ftCreationTime;
    kept.accessList = AccessListOf(fileName);
    return kept;
}

Attempt GiveAccessList(const std::string& tmp, KeptTraits& kept) {
    std::vector<char> fresh = AccessListOf(tmp);
    if (!kept.accessList.empty() && !SameAccessList(kept.accessList, fresh) &&
        !win::SetFileSecurityA(tmp.c_str(), DACL_SECURITY_INFORMATION, kept.accessList.data()))
        return Attempt::Failed(LastCause(FileOp::Rights), false);
    return {};
}

Attempt GiveTraits(HANDLE h, const std::string& tmp, KeptTraits& kept) {
    if (!win::SetFileTime(h, &kept.created, nullptr, nullptr)) return Attempt::Failed(LastCause(FileOp::Rights), false);
    return GiveAccessList(tmp, kept);
}
