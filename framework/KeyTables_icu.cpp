#include "framework/KeyTables_icu.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "framework/KeyBytes_icu.h"

void KeyTables::Build(UCollator* collator, Charset charset, const USet* contractions,
                      const std::function<std::string(UChar)>& elementKey) {
    charset_ = charset;
    UErrorCode err = U_ZERO_ERROR;
    const bool numeric = ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON;

    // A character qualifies for the tables when it starts with combining
    // class 0 (so any string of such characters is in FCD form and ICU
    // does not reorder across them) and, with numeric collation, is no
    // digit. A contraction or prefix made only of table characters could
    // then still match: one of its characters (a non-letter if it has
    // one, such as the dot of "l·") is left out of the tables.
    bool excluded[kTableSize] = {};
    if (!contractions) return;  // no tables: every key goes through the elements
    for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
        UChar32 first = 0;
        UChar32 last = 0;
        UChar str[64];
        UErrorCode itemErr = U_ZERO_ERROR;
        const int32_t len = uset_getItem(contractions, i, &first, &last, str, 64, &itemErr);
        if (len == 0) {
            for (UChar32 c = first; c <= last && c < kTableSize; ++c) excluded[c] = true;
        } else if (U_FAILURE(itemErr)) {
            std::fill(std::begin(excluded), std::end(excluded), true);  // too long to read: trust nothing
        } else if (std::all_of(str, str + len, [](UChar u) { return u < kTableSize; })) {
            int32_t pick = len - 1;
            for (int32_t k = 0; k < len; ++k)
                if (!u_isalnum(str[k])) pick = k;
            excluded[str[pick]] = true;
        }
    }

    for (UChar32 c = 0; c < kTableSize; ++c) {
        if (excluded[c] || u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
            (numeric && u_charType(c) == U_DECIMAL_DIGIT_NUMBER))
            continue;
        const std::string key = elementKey(static_cast<UChar>(c));
        const std::size_t primaryBytes = key.find(kLevelSeparator);
        const std::size_t secondaryBytes = key.size() - primaryBytes - 1;
        if (primaryBytes > CharWeights::kMaxBytes || secondaryBytes > CharWeights::kMaxBytes) continue;
        CharWeights& w = tables_[c];
        w.ok = true;
        w.primaryBytes = static_cast<unsigned char>(primaryBytes);
        w.secondaryBytes = static_cast<unsigned char>(secondaryBytes);
        std::memcpy(w.primaries, key.data(), primaryBytes);
        std::memcpy(w.secondaries, key.data() + primaryBytes + 1, secondaryBytes);
    }
    built_ = true;
}

namespace {

// Into room made beforehand for the longest outcome, with a whole entry to
// spare: each weight is copied as its whole table entry, one word, which is
// cheaper than its exact bytes; the next weight overwrites the rest.
template <std::size_t kEntryBytes>
class EntrySink {
public:
    explicit EntrySink(char* at) : at_(at) {}
    void Put(const char* entry, std::size_t n) {
        std::memcpy(at_, entry, kEntryBytes);
        at_ += n;
    }
    bool Done() const { return false; }
    const char* End() const { return at_; }

private:
    char* at_;
};

// The weights of each level go to a sink of their own, so that one pass
// over the key makes both.
template <class Sink>
struct LevelSinks {
    Sink primaries;
    Sink secondaries;
    bool Done() const { return primaries.Done() || secondaries.Done(); }
};

}  // namespace

template <class F>
decltype(auto) KeyTables::InCharset(F&& f) const {
    switch (charset_) {
        case kUtf8: return f(std::integral_constant<Charset, kUtf8>());
        case kLatin1: return f(std::integral_constant<Charset, kLatin1>());
        default: return f(std::integral_constant<Charset, kOther>());
    }
}

// Bytes of the table key and of its primaries, or 0 when a character is
// not in the tables.
template <KeyTables::Charset C>
std::size_t KeyTables::TableKeySize(std::string_view key, std::size_t& primaryBytes) const {
    if (!built_) return 0;
    primaryBytes = 0;
    std::size_t secondaryBytes = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const auto* const end = p + key.size();
    while (p < end) {
        const CharWeights& w = tables_[NextChar<C>(p, end)];
        if (!w.ok) return 0;
        primaryBytes += w.primaryBytes;
        secondaryBytes += w.secondaryBytes;
    }
    return primaryBytes + 1 + secondaryBytes;
}

// The weights of the table key into `sinks` (LevelSinks), in one pass over
// the key; every weight is handed over as a pointer to its whole table
// entry. False at the first character not in the tables; a sink that is
// done ends the pass early.
template <KeyTables::Charset C, class Sinks>
bool KeyTables::PutTableKey(std::string_view key, Sinks& sinks) const {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const auto* const end = p + key.size();
    while (p < end && !sinks.Done()) {
        const CharWeights& w = tables_[NextChar<C>(p, end)];
        if (!w.ok) return false;
        sinks.primaries.Put(w.primaries, w.primaryBytes);
        sinks.secondaries.Put(w.secondaries, w.secondaryBytes);
    }
    return true;
}

// The table key of a short key into the scratch room, each level in a
// buffer of its own; false when a character is not in the tables.
bool KeyTables::MakeScratchKey(std::string_view key) {
    if (!built_) return false;
    const std::size_t room = (key.size() + 1) * CharWeights::kMaxBytes;
    if (room > scratchRoom_) {
        primaries_.reset(new char[room]);
        secondaries_.reset(new char[room]);
        scratchRoom_ = room;
    }
    using Sink = EntrySink<CharWeights::kMaxBytes>;
    LevelSinks<Sink> sinks{Sink(primaries_.get()), Sink(secondaries_.get())};
    if (!InCharset([&](auto charset) { return PutTableKey<decltype(charset)::value>(key, sinks); })) return false;
    primaryEnd_ = static_cast<std::size_t>(sinks.primaries.End() - primaries_.get());
    secondaryEnd_ = static_cast<std::size_t>(sinks.secondaries.End() - secondaries_.get());
    return true;
}

bool KeyTables::AppendTableKey(std::string_view key, std::string& out) {
    if (key.size() <= kScratchLimit) {
        if (!MakeScratchKey(key)) return false;
        out.append(primaries_.get(), primaryEnd_);
        out += kLevelSeparator;
        out.append(secondaries_.get(), secondaryEnd_);
        return true;
    }
    // A huge key: measured first, then made in place, so that it costs no
    // more than its own size.
    return InCharset([&](auto charset) {
        constexpr Charset C = decltype(charset)::value;
        std::size_t primaryBytes = 0;
        const std::size_t size = TableKeySize<C>(key, primaryBytes);
        if (size == 0) return false;
        const std::size_t base = out.size();
        out.resize(base + size);
        char* const at = out.data() + base;
        at[primaryBytes] = kLevelSeparator;
        LevelSinks<WriteSink> sinks{WriteSink(at), WriteSink(at + primaryBytes + 1)};
        return PutTableKey<C>(key, sinks);
    });
}

bool KeyTables::MatchesTableKey(std::string_view key, std::string_view want, bool& covered) {
    if (key.size() <= kScratchLimit) {
        covered = MakeScratchKey(key);
        return covered && want.size() == primaryEnd_ + 1 + secondaryEnd_ &&
               std::memcmp(want.data(), primaries_.get(), primaryEnd_) == 0 && want[primaryEnd_] == kLevelSeparator &&
               std::memcmp(want.data() + primaryEnd_ + 1, secondaries_.get(), secondaryEnd_) == 0;
    }
    return InCharset([&](auto charset) {
        constexpr Charset C = decltype(charset)::value;
        std::size_t primaryBytes = 0;
        const std::size_t size = TableKeySize<C>(key, primaryBytes);
        covered = size != 0;
        if (size != want.size() || want[primaryBytes] != kLevelSeparator) return false;
        LevelSinks<CompareSink> sinks{CompareSink(want.substr(0, primaryBytes)),
                                      CompareSink(want.substr(primaryBytes + 1))};
        PutTableKey<C>(key, sinks);
        return sinks.primaries.Matched() && sinks.secondaries.Matched();
    });
}
