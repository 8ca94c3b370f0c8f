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
// is the writer's. An update line with commas comes back as key, value and
// description with both commas, whatever the value: an empty value read
// back must stay empty, not become the description. Where the value is the
// update's own, the update's line is put whole, up to its description's end.
template <class Put>
void PutLine(int i, bool bom, Put&& put) {
    if (i == 0 && bom) put(kUtf8Bom);  // the update file's mark stays
    const KeyInLine line(KeyList.View(i));
    const std::string_view key = line.Key();
    const std::string_view value = ValueList.View(i);
    const std::string_view tail = TailList.View(i);
    // A line that starts with dashes loses a trailing comma: a separator
    // "---" comes back as itself, not as "---,".
    const bool dropsComma = tail.empty() && StartsWithDashes(key);
    if (line.HasComma()) {  // the tail is a view into the same line
        const char* const end = tail.data() + tail.size() - (dropsComma ? 1 : 0);
        if (value == line.Value()) {
            put(std::string_view(key.data(), static_cast<std::size_t>(end - key.data())));
            return;
        }
        put(std::string_view(key.data(), key.size() + 1));  // with its comma
        put(value);
        if (end > tail.data() - 1) put(std::string_view(tail.data() - 1, static_cast<std::size_t>(end - (tail.data() - 1))));
        return;
    }
    // No comma: key, the data file's value where it gave one, one comma.
    put(key);
    if (!value.empty()) {
        put(",");
        put(value);
    }
    if (!dropsComma) put(",");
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

std::uint64_t RebuiltBytes(const ValuesCopied& values, bool bom) {
    const int n = KeyList.Count();
    values.Await(static_cast<std::size_t>(n));
    std::uint64_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        PutLine(i, bom, [&bytes](std::string_view s) { bytes += s.size(); });
        bytes += 2;  // CR LF
    }
    return bytes;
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
