// The new lines: each entry's key, value and description, written to
// kqz.dat or compared with its bytes.
#include "engine/NewLines.h"

#include <algorithm>
#include <string_view>

#include "engine/KeyInLine.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"

namespace {

// Entry i's line as pieces given to put(piece) in order; the line break
// is the writer's. Where the update's line has a description, its key and
// description stand there with their commas: fewer and longer pieces.
template <class Put>
void PutLine(int i, bool bom, Put&& put) {
    if (i == 0 && bom) put(kUtf8Bom);  // the update file's mark stays
    const std::string_view key = KeyList.View(i);
    const std::string_view value = ValueList.View(i);
    const std::string_view tail = TailList.View(i);
    // A separator "---" comes back from "---,"; only that trailing comma goes.
    const bool dropsComma = tail.empty() && key.substr(0, 3) == "---";
    const char* const keyEnd = key.data() + key.size();
    if (!value.empty() && !dropsComma && tail.data() > keyEnd) {
        if (value == KeyInLine(key).Value()) {  // the update's own line, up to its description's end
            put(std::string_view(key.data(), static_cast<std::size_t>(tail.data() + tail.size() - key.data())));
            return;
        }
        put(std::string_view(key.data(), key.size() + 1));  // with its comma
        put(value);
        put(std::string_view(tail.data() - 1, tail.size() + 1));
        return;
    }
    put(key);
    if (!value.empty()) {
        put(",");
        put(value);
    }
    if (!dropsComma) put(",");
    put(tail);
}

}  // namespace

void WriteDataLines(FileAsRead& datAsRead, const ValuesCopied& values, bool bom) {
    constexpr std::size_t kAwaited = 4096;  // entries awaited at once
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    WriteLinesFrom(
        DatFileName, n,
        [&](std::size_t i, const auto& put) {
            if (i % kAwaited == 0) values.Await(std::min(n, i + kAwaited));
            PutLine(static_cast<int>(i), bom, put);
        },
        DataFileRules(datAsRead));
}

ReplaceRules DataFileRules(FileAsRead& datAsRead) { return {.untouched = UpdFileName, .asRead = &datAsRead}; }

bool RebuildsTo(std::string_view bytes, bool bom) {
    const int n = KeyList.Count();
    std::size_t at = 0;
    bool same = true;
    const auto compare = [&](std::string_view s) {
        same = same && bytes.size() - at >= s.size() && bytes.compare(at, s.size(), s) == 0;
        at += s.size();
    };
    for (int i = 0; i < n && same; ++i) {
        PutLine(i, bom, compare);
        compare("\r\n");
    }
    return same && at == bytes.size();
}
