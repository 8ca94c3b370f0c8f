// Keys that trip up comparisons, shared by the key tests and the scan.
#pragma once

#include <string>
#include <vector>

// Keys that trip up comparisons: case, umlauts and ß in UTF-8 and in
// Windows-1252, accents, ligatures, hyphens and apostrophes, control
// characters, spaces, the empty key and byte sequences that are not text.
inline const std::vector<std::string>& TrickyKeys() {
    static const std::vector<std::string> keys = {
        "", " ", "  ", "a", "A", "ab", "AB", "aB", "a b", "a\tb", "a\x01" "b", "\x01", "\x1f", "\x7f", "a\x7f",
        "a-b", "ab-", "-ab", "ab", "co-op", "coop", "co'op", "CO-OP", "1", "01", "1.0", "-", "--", "---",
        "Stra\xc3\x9f" "e", "STRASSE", "strasse", "Strasse", "stra\xc3\x9f" "e", "STRA\xe1\xba\x9e" "E",
        "Stra\xdf" "e", "stra\xdf" "e",
        "\xc3\xa4pfel", "\xc3\x84pfel", "\xc3\x84PFEL", "apfel", "Apfel", "aepfel", "a\xcc\x88pfel",
        "\xe4pfel", "\xc4pfel", "\xc4PFEL",
        "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "ete", "ETE", "\xe9t\xe9", "\xc9T\xc9",
        "\xef\xac\x81le", "file", "FILE", "\xc4\xb3", "ij", "IJ", "\xc7\x84", "d\xc5\xbe", "D\xc5\xbd",
        "\xc4\xb1", "I", "i", "\xc4\xb0",
        "\xff", "\xc3", "\xc3\x28", "a\x80", "\x80", "\xfe\xff", "\xed\xa0\x80",
        "K\xc3\xb6ln", "K\xc3\x96LN", "Koeln", "K\xf6ln", "K\xd6LN",
    };
    return keys;
}
