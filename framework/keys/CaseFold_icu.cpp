#include "framework/keys/CaseFold_icu.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>

#include "framework/core/Errors.h"

namespace {

// Runs an ICU call that writes UTF-16 into `out`, with room for the usual
// outcome first and for the exact one if that was too little.
template <class Call>
void Into(Utf16Text& out, std::size_t guess, Call call) {
    std::size_t room = guess;
    for (;;) {
        if (room > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = call(out.Room(room), static_cast<int32_t>(room), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(n) > room) {
            room = static_cast<std::size_t>(n);
            continue;
        }
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) throw EOutOfMemory();  // not for text that decoded
        out.SetSize(static_cast<std::size_t>(n));
        return;
    }
}

// ICU puts each combining mark in its place by moving it back past those of
// a higher class: a long run out of order (U+0301 U+0316 U+0301 ...) costs
// the square of its length. Beyond this many marks in a row we put them in
// order first, which leaves ICU nothing to move far.
constexpr std::size_t kShortRun = 32;

// Whether c joins a run of marks: its decomposition starts with one.
bool JoinsRun(UChar32 c) {
    return c >= 0x300 && u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0;
}

void Append(Utf16Text& out, const UChar* text, std::size_t n) {
    UChar* const to = out.Room(out.size() + n) + out.size();
    std::copy(text, text + n, to);
    out.SetSize(out.size() + n);
}

}  // namespace

std::pair<const UChar*, std::size_t> CaseFold::WithRunsSorted(const UChar* text, std::size_t n) {
    bool sorted = false;
    std::size_t copied = 0;  // text before this is in sorted_
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    for (std::size_t at = 0;;) {
        UChar32 c = 0;
        std::size_t next = at;
        if (at < n) U16_NEXT(text, next, n, c);
        if (at < n && JoinsRun(c)) {
            if (runLength++ == 0) runStart = at;
            at = next;
            continue;
        }
        if (runLength > kShortRun) {
            if (!sorted) sorted_.SetSize(0);
            sorted = true;
            Append(sorted_, text + copied, runStart - copied);
            AppendSortedRun(text + runStart, at - runStart);
            copied = at;
        }
        runLength = 0;
        if (at == n) break;
        at = next;
    }
    if (!sorted) return {text, n};
    Append(sorted_, text + copied, n - copied);
    return {sorted_.data(), sorted_.size()};
}

// The run decomposed, each stretch of marks in it sorted by combining
// class, stably: Unicode's canonical order, at n log n.
void CaseFold::AppendSortedRun(const UChar* run, std::size_t n) {
    marks_.clear();
    for (std::size_t at = 0; at < n;) {
        UChar32 c = 0;
        U16_NEXT(run, at, n, c);
        UChar decomposed[32];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = unorm2_getDecomposition(nfd_, c, decomposed, 32, &err);
        if (U_FAILURE(err) || len < 0) {
            marks_.push_back({c, static_cast<uint8_t>(u_getCombiningClass(c))});
            continue;
        }
        for (int32_t i = 0; i < len;) {
            UChar32 d = 0;
            U16_NEXT(decomposed, i, len, d);
            marks_.push_back({d, static_cast<uint8_t>(u_getCombiningClass(d))});
        }
    }
    const auto byClass = [](const Mark& x, const Mark& y) { return x.ccc < y.ccc; };
    for (auto from = marks_.begin(); from != marks_.end();) {
        const auto to = std::find_if(from, marks_.end(), [](const Mark& m) { return m.ccc == 0; });
        std::stable_sort(from, to, byClass);
        from = to == marks_.end() ? to : to + 1;
    }
    UChar* to = sorted_.Room(sorted_.size() + 2 * marks_.size()) + sorted_.size();
    std::size_t written = 0;
    for (const Mark& m : marks_) U16_APPEND_UNSAFE(to, written, m.c);
    sorted_.SetSize(sorted_.size() + written);
}

CaseFold::CaseFold(bool turkic) : turkic_(turkic) {
    UErrorCode err = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&err);
    ThrowIfOutOfMemory(err);
    if (U_FAILURE(err)) throw EOutOfMemory();
}

void CaseFold::AppendForm(const UChar* text, std::size_t n, std::string& out) {
    // Not structured bindings: the lambdas below take them (clang 14 cannot).
    const std::pair<const UChar*, std::size_t> sorted = WithRunsSorted(text, n);
    const UChar* const input = sorted.first;
    const std::size_t inputSize = sorted.second;
    if (inputSize > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
    const auto len = static_cast<int32_t>(inputSize);
    const std::size_t guess = inputSize + inputSize / 4 + 8;
    Into(a_, guess, [&](UChar* to, int32_t room, UErrorCode* err) {
        return unorm2_normalize(nfd_, input, len, to, room, err);
    });
    const Utf16Text* decomposed = &a_;
    if (turkic_) {
        Into(b_, guess, [&](UChar* to, int32_t room, UErrorCode* err) {
            return u_strToLower(to, room, a_.data(), static_cast<int32_t>(a_.size()), "tr", err);
        });
        decomposed = &b_;
    }
    const uint32_t options = turkic_ ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    Utf16Text& folded = turkic_ ? a_ : b_;
    Into(folded, guess, [&](UChar* to, int32_t room, UErrorCode* err) {
        return u_strFoldCase(to, room, decomposed->data(), static_cast<int32_t>(decomposed->size()), options, err);
    });
    // Folding may leave marks out of their canonical order.
    const std::pair<const UChar*, std::size_t> resorted = WithRunsSorted(folded.data(), folded.size());
    const UChar* const again = resorted.first;
    const std::size_t againSize = resorted.second;
    if (againSize > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
    Utf16Text& form = turkic_ ? b_ : a_;
    Into(form, againSize + againSize / 4 + 8, [&](UChar* to, int32_t room, UErrorCode* err) {
        return unorm2_normalize(nfd_, again, static_cast<int32_t>(againSize), to, room, err);
    });
    const std::size_t base = out.size();
    out.resize(base + form.size() * 3);
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data() + base, static_cast<int32_t>(out.size() - base), &written, form.data(),
                static_cast<int32_t>(form.size()), &err);
    ThrowIfOutOfMemory(err);
    out.resize(base + static_cast<std::size_t>(written));
}

bool CaseFold::CutsBefore(UChar32 c) const {
    return u_getCombiningClass(c) == 0 && unorm2_hasBoundaryBefore(nfd_, c);
}

std::size_t CaseFold::LastCut(const Utf16Text& text) const {
    const UChar* const t = text.data();
    for (std::size_t at = text.size(); at > 1;) {
        UChar32 c = t[at - 1];
        std::size_t start = at - 1;
        if (U16_IS_TRAIL(c) && start > 0 && U16_IS_LEAD(t[start - 1])) {
            --start;
            c = U16_GET_SUPPLEMENTARY(t[start], t[at - 1]);
        }
        if (start > 0 && !U_IS_SURROGATE(c) && CutsBefore(c)) return start;
        at = start;
    }
    return 0;
}
