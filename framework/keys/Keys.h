// Locale-aware keys: equality in the user's locale with letter case
// ignored (Keys_icu.cpp / Keys_win32.cpp), and sort keys to index them by.
#pragma once

#include <string>
#include <string_view>

// The plain pairwise comparison, the yardstick of the sort keys.
bool KeysEqual(std::string_view a, std::string_view b);

// A byte string such that KeySortKey(a) == KeySortKey(b) exactly when
// KeysEqual(a, b); used to index keys instead of comparing pairwise.
std::string KeySortKey(std::string_view key);
void AppendKeySortKey(std::string_view key, std::string& out);

// Whether KeySortKey(key) == sortKey, found without making the key's whole
// sort key: a huge key costs no second copy of its sort key.
bool HasSortKey(std::string_view key, std::string_view sortKey);

// The platform's key of the text `key` (Windows: its collation key; ICU:
// its caseless form) appended to `out`; false (with `out` as it was) when
// the bytes are not text in the user's charset.
bool AppendTextKey(std::string_view key, std::string& out);

// Whether `key` is text whose text key is exactly `textKey`.
bool MatchesTextKey(std::string_view key, std::string_view textKey);
