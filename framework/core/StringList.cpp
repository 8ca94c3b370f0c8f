/*
 * Keeps items as eight-byte spans counted from the first text, or as plain views once one item
 * cannot be held that way; the list then stays wide until its content is replaced. Add copies
 * bytes into the list's own block, while shared items are only pointed at, so their text must be
 * handed to Share before they are added. The texts are held in texts_, whose shared ownership
 * keeps the items' bytes in place when lists are copied, moved or swapped.
 */
#include "framework/core/StringList.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace {
// Compared as integers, since ordering pointers into different arrays is unspecified.
std::uintptr_t Address(const char* p) { return reinterpret_cast<std::uintptr_t>(p); }
bool Inside(std::string_view s, const char* data, std::size_t size) {
    return Address(s.data()) >= Address(data) && Address(s.data()) + s.size() <= Address(data) + size;
}
}  // namespace

// own_ is left out, so the copy's first Add of a non-empty item opens a block of its own.
TStringList::TStringList(const TStringList& o)
    : spans_(o.spans_), views_(o.views_), wide_(o.wide_), base_(o.base_), baseSize_(o.baseSize_),
      texts_(o.texts_) {}

TStringList::TStringList(TStringList&& o) noexcept { swap(o); }

void TStringList::Clear() noexcept {
    TStringList empty;
    swap(empty);
}

void TStringList::Reserve(std::size_t n) {
    if (wide_)
        views_.reserve(n);
    else
        spans_.reserve(n);
}

void TStringList::Add(std::string_view s) {
    const std::string_view stored = Store(s);
    // The bytes are stored by now whichever form the item takes. An item from a second block lies
    // outside the base and turns the list wide.
    if (const auto span = Compact(stored); span && !wide_) {
        spans_.push_back(*span);
        return;
    }
    GoWide();
    views_.push_back(stored);
}

void TStringList::AddSharedSlowly(std::string_view s) {
    AssertShared(s);
    if (!wide_) {
        if (const auto span = Compact(s)) {
            spans_.push_back(*span);
            return;
        }
        GoWide();
    }
    views_.push_back(s);
}

void TStringList::Share(SharedText text) {
    if (!text) return;
    if (!base_) Bind(*text);
    texts_.push_back(std::move(text));
}

void TStringList::Share(const TStringList& other) {
    // Spans already held count from base_, so a base once set is not exchanged for the other
    // list's.
    if (!base_ && other.base_) {
        base_ = other.base_;
        baseSize_ = other.baseSize_;
    }
    texts_.insert(texts_.end(), other.texts_.begin(), other.texts_.end());
}

void TStringList::Assign(std::vector<std::string>&& lines) {
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size();
    TextListBuilder fresh(total, lines.size());
    // The new list is built whole before it replaces this one, so an exception on the way leaves
    // the old content.
    for (const auto& l : lines) fresh.AddItem(fresh.Write(l));
    *this = std::move(fresh).Finish();
}

std::vector<std::string> TStringList::Items() const {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(Count()));
    for (const std::string_view item : *this) items.emplace_back(item);
    return items;
}

std::optional<std::string_view> TStringList::BackToBack(std::string_view sep) const noexcept {
    if (Empty()) return std::string_view();
    const std::string_view first = At(0);
    const TextBlock* text = nullptr;
    // Only the filled part counts here, not the capacity: bytes beyond it are unwritten.
    for (const auto& t : texts_)
        if (first.data() != nullptr && Inside(first, t->data(), t->size())) text = t.get();
    if (text == nullptr) return std::nullopt;
    const char* const limit = text->data() + text->size();
    const char* at = first.data();
    for (const std::string_view item : *this) {
        // With "\n" as separator, items at 0 and 2 of "a\nbb\n" pass, and all 5 bytes are
        // returned. The room check comes first, so that the separator is not read past the text.
        if (item.data() != at || static_cast<std::size_t>(limit - at) < item.size() + sep.size()) return std::nullopt;
        at += item.size();
        // The separator is a byte or two: compared in place, not by a call.
        for (const char c : sep)
            if (*at++ != c) return std::nullopt;
    }
    return std::string_view(first.data(), static_cast<std::size_t>(at - first.data()));
}

void TStringList::swap(TStringList& o) noexcept {
    spans_.swap(o.spans_);
    views_.swap(o.views_);
    std::swap(wide_, o.wide_);
    std::swap(base_, o.base_);
    std::swap(baseSize_, o.baseSize_);
    texts_.swap(o.texts_);
    own_.swap(o.own_);
}

std::optional<TStringList::Span> TStringList::Compact(std::string_view s) const noexcept {
    // An empty item outside the base becomes {0, 0}; one inside keeps its offset. Three bytes
    // starting 10 into the base give {10, 3}.
    if (!base_ || !Inside(s, base_, baseSize_)) {
        if (s.empty()) return Span{0, 0};
        return std::nullopt;
    }
    const std::uintptr_t offset = Address(s.data()) - Address(base_);
    if (offset > UINT32_MAX || s.size() > UINT32_MAX) return std::nullopt;
    return Span{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(s.size())};
}

void TStringList::GoWide() {
    if (wide_) return;
    std::vector<std::string_view> views;
    // Keeps the room asked for by Reserve, with at least one place for the item that caused the
    // change.
    views.reserve(std::max(spans_.capacity(), spans_.size() + 1));
    for (std::size_t i = 0; i < spans_.size(); ++i) views.push_back(At(i));
    views_.swap(views);
    std::vector<Span>().swap(spans_);
    // Set last, because At must read spans_ while the views are being made.
    wide_ = true;
}

void TStringList::Bind(const TextBlock& text) noexcept {
    base_ = text.data();
    // The capacity, not the filled size: Add goes on filling this block, and those later items
    // must count as inside.
    baseSize_ = text.capacity();
}

// Copies into our own block, a new one when it is full.
std::string_view TStringList::Store(std::string_view s) {
    if (s.empty()) return std::string_view();
    if (!own_ || own_->capacity() - own_->size() < s.size()) {
        // Blocks double from 4096 bytes up to 16 MiB; a longer item gets a block of exactly its
        // size. The old block stays in texts_, so earlier items remain good.
        const std::size_t last = own_ ? own_->capacity() : 0;
        own_ = std::make_shared<TextBlock>(
            std::max(s.size(), std::min<std::size_t>(std::max<std::size_t>(last * 2, 4096), 1u << 24)));
        if (!base_) Bind(*own_);
        texts_.push_back(own_);
    }
    char* const at = own_->data() + own_->size();
    std::memcpy(at, s.data(), s.size());
    own_->SetSize(own_->size() + s.size());
    return std::string_view(at, s.size());
}

void TStringList::AssertShared(std::string_view s) const noexcept {
#ifndef NDEBUG
    if (s.empty()) return;  // an empty item needs no text
    const bool kept = std::any_of(texts_.begin(), texts_.end(),
                                  [&](const SharedText& t) { return Inside(s, t->data(), t->capacity()); });
    assert(kept && "item points into text the list does not keep");
#else
    (void)s;
#endif
}
