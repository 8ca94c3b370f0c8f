// Sort keys from the platform's text keys. Text keys and keys that are
// not text get different prefixes, so they can never collide.
#include "framework/keys/Keys.h"

namespace {
constexpr char kTextKey = 'T';
constexpr char kBytesKey = 'B';
}  // namespace

void AppendKeySortKey(std::string_view key, std::string& out) {
    const std::size_t base = out.size();
    out += kTextKey;
    if (AppendTextKey(key, out)) return;
    // Not text: only the very same bytes match.
    out.resize(base);
    out += kBytesKey;
    out.append(key);
}

std::string KeySortKey(std::string_view key) {
    std::string out;
    AppendKeySortKey(key, out);
    return out;
}

bool HasSortKey(std::string_view key, std::string_view sortKey) {
    if (sortKey.empty()) return false;
    const std::string_view rest = sortKey.substr(1);
    // The same bytes are text, or not, alike.
    if (sortKey.front() == kBytesKey) return key == rest;
    return MatchesTextKey(key, rest);
}
