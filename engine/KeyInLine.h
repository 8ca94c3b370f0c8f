// A line's key as a view into its file's text. The text goes on past the
// key to the line's end and ends in a NUL, so what follows the key (its
// comma, the value) is read there, never copied. KeyList's keys are such
// views into the update file's text (KeyList shares it); the matcher's keys
// into the data file's. The text must outlive the view.
#pragma once

#include <string_view>

// A separator line: "---" or more dashes first, and no comma. It stays a
// separator: no data line gives it a value, and it is written back as it
// stands. A line that starts so but has commas is an entry.
inline bool StartsWithDashes(std::string_view firstField) noexcept { return firstField.substr(0, 3) == "---"; }
inline bool IsSeparatorLine(std::string_view firstField, bool comma) noexcept {
    return !comma && StartsWithDashes(firstField);
}

class KeyInLine {
public:
    explicit KeyInLine(std::string_view key) noexcept : key_(key) {}

    std::string_view Key() const noexcept { return key_; }

    // After the key's comma to the next comma or line end; without a comma,
    // empty at the line's end.
    std::string_view Value() const noexcept {
        const char* const after = End();
        if (*after != ',') return std::string_view(after, 0);
        return FieldAt(after + 1);
    }

    // Whether the line goes on past the key: a comma follows it.
    bool HasComma() const noexcept { return *End() == ','; }

    // An empty line: no key, and no comma after it.
    bool IsEmptyLine() const noexcept { return key_.empty() && *End() != ','; }
    bool IsSeparator() const noexcept { return IsSeparatorLine(key_, HasComma()); }

    // The field that starts at p: up to the next comma or line end, or the
    // NUL after the text. Values are short: a plain loop beats a library call.
    static std::string_view FieldAt(const char* p) noexcept {
        const char* end = p;
        while (*end != ',' && *end != '\r' && *end != '\n' && *end != '\0') ++end;
        return std::string_view(p, static_cast<std::size_t>(end - p));
    }

private:
    const char* End() const noexcept { return key_.data() + key_.size(); }

    std::string_view key_;
};
