#include "framework/keys/CaseFold_icu.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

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

}  // namespace

CaseFold::CaseFold(bool turkic) : turkic_(turkic) {
    UErrorCode err = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&err);
    ThrowIfOutOfMemory(err);
    if (U_FAILURE(err)) throw EOutOfMemory();
}

void CaseFold::AppendForm(const UChar* text, std::size_t n, std::string& out) {
    if (n > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
    const auto len = static_cast<int32_t>(n);
    const std::size_t guess = n + n / 4 + 8;
    Into(a_, guess, [&](UChar* to, int32_t room, UErrorCode* err) {
        return unorm2_normalize(nfd_, text, len, to, room, err);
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
    Utf16Text& form = turkic_ ? b_ : a_;
    Into(form, folded.size() + folded.size() / 4 + 8, [&](UChar* to, int32_t room, UErrorCode* err) {
        return unorm2_normalize(nfd_, folded.data(), static_cast<int32_t>(folded.size()), to, room, err);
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
