#include "framework/KeyTables_icu.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstring>

#include "framework/KeyBytes_icu.h"

void KeyTables::Build(UCollator* collator, Charset charset, const std::function<std::string(UChar)>& elementKey) {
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
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &err);
    ThrowIfOutOfMemory(err);
    if (U_FAILURE(err)) {
        uset_close(contractions);
        return;  // no tables: every key goes through the elements
    }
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
    uset_close(contractions);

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

bool KeyTables::AppendTableKey(std::string_view key, std::string& out) {
    if (key.size() > kOnePassLimit) {
        // A huge key: measured first, then made in place, so that it
        // costs no more than its own size.
        const std::size_t size = TableKeySize(key);
        if (size == 0) return false;
        const std::size_t base = out.size();
        out.resize(base + size);
        WriteSink sink(out.data() + base);
        PutTableKey(key, sink);
        return true;
    }
    if (!MakeTableKey(key)) return false;
    out.append(primaries_.get(), primaryEnd_);
    out += kLevelSeparator;
    out.append(secondaries_.get(), secondaryEnd_);
    return true;
}

bool KeyTables::MatchesTableKey(std::string_view key, std::string_view want, bool& covered) {
    if (key.size() > kOnePassLimit) {
        covered = TableKeySize(key) != 0;
        if (!covered) return false;
        CompareSink sink(want);
        PutTableKey(key, sink);
        return sink.Matched();
    }
    covered = MakeTableKey(key);
    return covered && want.size() == primaryEnd_ + 1 + secondaryEnd_ &&
           std::memcmp(want.data(), primaries_.get(), primaryEnd_) == 0 && want[primaryEnd_] == kLevelSeparator &&
           std::memcmp(want.data() + primaryEnd_ + 1, secondaries_.get(), secondaryEnd_) == 0;
}

unsigned KeyTables::NextTableChar(const unsigned char*& p, const unsigned char* end) const {
    switch (charset_) {
        case kUtf8: return NextChar<kUtf8>(p, end);
        case kLatin1: return NextChar<kLatin1>(p, end);
        default: return NextChar<kOther>(p, end);
    }
}

// The table key of a short key into the scratch buffers, one pass with
// whole-entry copies; false when a character is not in the tables.
bool KeyTables::MakeTableKey(std::string_view key) {
    if (!built_) return false;
    const std::size_t room = (key.size() + 1) * CharWeights::kMaxBytes;
    if (room > scratchRoom_) {
        primaries_.reset(new char[room]);
        secondaries_.reset(new char[room]);
        scratchRoom_ = room;
    }
    switch (charset_) {
        case kUtf8: return MakeTableKeyIn<kUtf8>(key);
        case kLatin1: return MakeTableKeyIn<kLatin1>(key);
        default: return MakeTableKeyIn<kOther>(key);
    }
}

template <KeyTables::Charset C>
bool KeyTables::MakeTableKeyIn(std::string_view key) {
    char* prim = primaries_.get();
    char* sec = secondaries_.get();
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const auto* const end = p + key.size();
    while (p < end) {
        const CharWeights& w = tables_[NextChar<C>(p, end)];
        if (!w.ok) return false;
        std::memcpy(prim, w.primaries, CharWeights::kMaxBytes);  // whole entries: cheaper than exact
        prim += w.primaryBytes;
        std::memcpy(sec, w.secondaries, CharWeights::kMaxBytes);
        sec += w.secondaryBytes;
    }
    primaryEnd_ = static_cast<std::size_t>(prim - primaries_.get());
    secondaryEnd_ = static_cast<std::size_t>(sec - secondaries_.get());
    return true;
}

// Bytes of the table key, or 0 when a character is not in the tables.
std::size_t KeyTables::TableKeySize(std::string_view key) const {
    if (!built_) return 0;
    std::size_t size = 1;  // the level separator
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const auto* const end = p + key.size();
    while (p < end) {
        const CharWeights& w = tables_[NextTableChar(p, end)];
        if (!w.ok) return 0;
        size += w.primaryBytes + w.secondaryBytes;
    }
    return size;
}

// Two passes over the key: the primaries, then the secondaries.
template <class Sink>
void KeyTables::PutTableKey(std::string_view key, Sink& sink) const {
    const auto* const begin = reinterpret_cast<const unsigned char*>(key.data());
    const auto* const end = begin + key.size();
    for (const auto* p = begin; p < end && !sink.Done();) {
        const CharWeights& w = tables_[NextTableChar(p, end)];
        sink.Put(w.primaries, w.primaryBytes);
    }
    sink.Put(&kLevelSeparator, 1);
    for (const auto* p = begin; p < end && !sink.Done();) {
        const CharWeights& w = tables_[NextTableChar(p, end)];
        sink.Put(w.secondaries, w.secondaryBytes);
    }
}
