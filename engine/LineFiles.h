// Line files: bytes <-> lines, and a line cut into comma-separated fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/StringList.h"

// Reading rule: CR LF, lone LF and lone CR each end a line; a NUL byte ends
// the text. Returns the lines; sets *cutAtNul when a NUL byte cut the text.
std::vector<std::string> ParseLines(std::string_view bytes, bool* cutAtNul = nullptr);

// Writing rule: every line followed by CR LF.
std::string JoinLines(const TStringList& list);

// Fills `list` with the file's lines (the old content stays if this raises).
// Returns true when a NUL byte cut the text short.
bool ReadLines(const std::string& name, TStringList& list);

// Replaces the file with the lines in the writing form, atomically.
void WriteLines(const std::string& name, const TStringList& list);

// Cuts a line at every comma, one field at a time and without copying: n
// commas give n + 1 fields, none trimmed.
class FieldCutter {
public:
    explicit FieldCutter(std::string_view line) noexcept : rest_(line) {}
    // The next field; false once the last one has been given.
    bool Next(std::string_view& field) noexcept {
        if (done_) return false;
        const std::size_t comma = rest_.find(',');
        if (comma == std::string_view::npos) {
            field = rest_;  // the rest, even if empty
            done_ = true;
        } else {
            field = rest_.substr(0, comma);
            rest_.remove_prefix(comma + 1);
        }
        return true;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

std::vector<std::string_view> SplitFieldViews(std::string_view line);
TStringList SplitFields(std::string_view line);
