// Locale-aware keys: equality in the user's default locale with case
// ignored (Keys_icu.cpp / Keys_win32.cpp), and sort keys to index them by.
#pragma once

#include <string>
#include <string_view>

bool KeysEqual(std::string_view a, std::string_view b);

// A byte string such that KeySortKey(a) == KeySortKey(b) exactly when
// KeysEqual(a, b); used to index keys instead of comparing pairwise.
std::string KeySortKey(std::string_view key);
void AppendKeySortKey(std::string_view key, std::string& out);

// Whether KeySortKey(key) == sortKey, found without making the key's whole
// sort key: a huge key costs no second copy of its sort key.
bool HasSortKey(std::string_view key, std::string_view sortKey);

// The platform's collation key of `key` appended to `out`; false (with
// `out` as it was) when the bytes are not text in the user's charset.
bool AppendCollationKey(std::string_view key, std::string& out);

// Whether `key` is text whose collation key is exactly `collationKey`.
bool MatchesCollationKey(std::string_view key, std::string_view collationKey);
