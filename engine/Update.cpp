#include "engine/Update.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LineFiles.h"
#include "framework/Keys.h"
#include "framework/System.h"

TStringList DatList;
TStringList UpdList;
TStringList KeyList;
TStringList ValueList;
TStringList TailList;
bool LoadFailed = false;

const char* const DatFileName = "kqz.dat";
const char* const UpdFileName = "kqz.upd";
const char* const BackupFileName = "kqz.dat.old";

namespace {

constexpr std::string_view kNoText("", 0);

// Key, value and description of every update line, as views into UpdList.
void IndexUpdateLines() {
    const std::size_t n = static_cast<std::size_t>(UpdList.Count());
    for (TStringList* list : {&KeyList, &ValueList, &TailList}) {
        list->Share(UpdList);
        list->Reserve(n);
    }
    for (const std::string_view line : UpdList) {
        FieldCutter cut(line);
        std::string_view key, value = kNoText, tail = kNoText;
        cut.Next(key);
        if (cut.Next(value)) {
            // A line with a value but no description has no field 2.
            if (!cut.Next(tail)) throw EStringListError(2);
        }
        TailList.AddShared(tail);
        KeyList.AddShared(key);
        ValueList.AddShared(value);
    }
}

// 64 bits on every target, so that 32-bit builds get a tag too: words of
// eight bytes mixed by multiplication (MurmurHash64A).
std::uint64_t Hash64(std::string_view bytes) {
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(bytes.size()) * m);
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (n > 0) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, n);
        h ^= k;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// Open-addressing index from key sort keys to the first update entry with
// that key. A slot holds the top half of the sort key's hash and the entry
// number + 1; the sort keys themselves are not kept: a candidate's key is
// checked against the sort key sought as it is made, which costs less than
// holding a million of them.
class KeyIndex {
public:
    explicit KeyIndex(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        slots_.reserve(size);
        HintLargeBuffer(slots_.data(), size * sizeof(std::uint64_t));
        slots_.assign(size, 0);
        mask_ = size - 1;
    }

    // The entry whose key has the sort key `sortKey`, else -1; with `entry`
    // >= 0, records it as that entry when there is none yet.
    int Find(const std::string& sortKey, int entry = -1) {
        const std::uint64_t hash = Hash64(sortKey);
        const std::uint64_t tag = hash >> 32;
        for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) {
                if (entry >= 0) slots_[at] = tag << 32 | static_cast<std::uint64_t>(entry + 1);
                return -1;
            }
            if (slot >> 32 != tag) continue;
            const int candidate = static_cast<int>(slot & 0xffffffffu) - 1;
            if (HasSortKey(KeyList.View(candidate), sortKey)) return candidate;
        }
    }

private:
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// Same result as scanning KeyList from the start for every data line: the
// first update entry with an equal key takes the value, later data lines win.
void TakeDataValues() {
    KeyIndex index(static_cast<std::size_t>(KeyList.Count()));
    std::string sortKey;
    for (int i = 0; i < KeyList.Count(); ++i) {
        sortKey.clear();
        AppendKeySortKey(KeyList.View(i), sortKey);
        index.Find(sortKey, i);
    }

    // Values stay views into the data file's text.
    ValueList.Share(DatList);
    for (const std::string_view line : DatList) {
        FieldCutter cut(line);
        std::string_view key, value = kNoText;
        cut.Next(key);
        sortKey.clear();
        AppendKeySortKey(key, sortKey);
        const int entry = index.Find(sortKey);
        if (entry < 0) continue;
        cut.Next(value);
        ValueList.PutShared(entry, value);
    }
}

// The new lines, built straight in their written form (CR LF after each) so
// that writing them needs no second copy.
void RebuildDataLines() {
    const int n = KeyList.Count();
    std::size_t most = 0;
    for (int i = 0; i < n; ++i) most += KeyList.View(i).size() + ValueList.View(i).size() + TailList.View(i).size() + 4;
    auto text = std::make_shared<std::string>();
    text->reserve(most);
    HintLargeBuffer(text->data(), most);
    text->resize(most);
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(n));
    HintLargeBuffer(lines.data(), lines.capacity() * sizeof(std::string_view));
    char* const base = text->data();
    char* out = base;
    const auto put = [&out](std::string_view s) { out = std::copy(s.begin(), s.end(), out); };
    for (int i = 0; i < n; ++i) {
        char* const start = out;
        const std::string_view value = ValueList.View(i);
        put(KeyList.View(i));
        if (!value.empty()) *out++ = ',';
        put(value);
        *out++ = ',';
        put(TailList.View(i));
        // A separator "---" comes back from "---,"; only that trailing comma goes.
        if (out - start >= 3 && std::string_view(start, 3) == "---" && out[-1] == ',') --out;
        lines.emplace_back(start, static_cast<std::size_t>(out - start));
        *out++ = '\r';
        *out++ = '\n';
    }
    text->resize(static_cast<std::size_t>(out - base));  // shrinking keeps the buffer in place
    DatList.Assign(std::move(text), std::move(lines));
}

}  // namespace

void RunUpdate() {
    bool datCut = false;
    bool updCut = false;
    try {
        datCut = ReadLines(DatFileName, DatList);
        updCut = ReadLines(UpdFileName, UpdList);
    } catch (...) {
        // Any failure to read the inputs is reported by the outcome message.
        LoadFailed = true;
        return;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (datCut) throw ENulCharError(DatFileName);
    if (updCut) throw ENulCharError(UpdFileName);

    IndexUpdateLines();
    TakeDataValues();

    WriteLines(BackupFileName, DatList);
    DatList.Clear();

    RebuildDataLines();
    WriteLines(DatFileName, DatList);
}
