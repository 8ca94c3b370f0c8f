// The new lines: each entry's key, value and description, written to
// kqz.dat or compared with its bytes.
#include "engine/NewLines.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/KeyInLine.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/core/Prefetch.h"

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
    // Values taken out of the data file's order stand anywhere: a line's is
    // asked for a few lines ahead, among those awaited.
    constexpr std::size_t kAhead = 16;
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    WriteLinesFrom(
        DatFileName, n,
        [&](std::size_t i, const auto& put) {
            if (i % kAwaited == 0) values.Await(std::min(n, i + kAwaited));
            const std::size_t ahead = i + kAhead;
            if (ahead < n && ahead / kAwaited == i / kAwaited) Prefetch(ValueList.View(static_cast<int>(ahead)).data());
            PutLine(static_cast<int>(i), bom, put);
        },
        DataFileRules(datAsRead));
}

ReplaceRules DataFileRules(FileAsRead& datAsRead) { return {.untouched = UpdFileName, .asRead = &datAsRead}; }

bool RebuildsTo(const std::function<std::string_view()>& next, bool bom) {
    const int n = KeyList.Count();
    std::string_view have;  // what the last stretch has left to compare
    bool same = true;
    const auto compare = [&](std::string_view s) {
        while (same && !s.empty()) {
            if (have.empty() && (have = next()).empty()) same = false;  // the bytes end first
            const std::size_t k = std::min(have.size(), s.size());
            same = same && have.compare(0, k, s.substr(0, k)) == 0;
            have.remove_prefix(k);
            s.remove_prefix(k);
        }
    };
    for (int i = 0; i < n && same; ++i) {
        PutLine(i, bom, compare);
        compare("\r\n");
    }
    return same && have.empty() && next().empty();
}

bool RebuildsTo(std::string_view bytes, bool bom) {
    bool given = false;
    return RebuildsTo([&] { return std::exchange(given, true) ? std::string_view() : bytes; }, bom);
}
