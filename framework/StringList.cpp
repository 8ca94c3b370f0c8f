/*
 * Keeps list items as views and holds the text behind them alive through shared owners. Text is
 * either copied into blocks of the list's own, filled from front to back, or shared from a string
 * or another list. Each owner has a span at the same index, which tells which of its bytes are in
 * use. The Assign methods build a fresh list and swap it in, so an exception on the way leaves the
 * old content whole.
 */
#include "framework/StringList.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "framework/System.h"

TStringList::TStringList(TStringList&& o) noexcept
    : items_(std::move(o.items_)), owners_(std::move(o.owners_)), spans_(std::move(o.spans_)), free_(o.free_),
      room_(o.room_), ownBlock_(o.ownBlock_) {
    // The free pointer, room and block index were only copied; without this reset the moved-from
    // list would go on writing into our block.
    o.Clear();
}

void TStringList::Clear() noexcept {
    // Swapping with an empty vector gives the capacity back too, which clear() would keep.
    std::vector<std::string_view>().swap(items_);
    std::vector<std::shared_ptr<const void>>().swap(owners_);
    std::vector<std::string_view>().swap(spans_);
    free_ = nullptr;
    room_ = 0;
    ownBlock_ = kNone;
}

void TStringList::Reserve(std::size_t n) {
    items_.reserve(n);
    HintLargeBuffer(items_.data(), items_.capacity() * sizeof(std::string_view));
}

void TStringList::Share(std::shared_ptr<const std::string> text) {
    // Taken before the pointer is moved away; the string itself stays where it is, so the view
    // holds.
    spans_.emplace_back(*text);
    owners_.push_back(std::move(text));
}

void TStringList::Share(const TStringList& other) {
    owners_.insert(owners_.end(), other.owners_.begin(), other.owners_.end());
    // Appended behind the present spans, so ownBlock_ still names our own block.
    spans_.insert(spans_.end(), other.spans_.begin(), other.spans_.end());
}

void TStringList::Assign(std::vector<std::string>&& lines) {
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size();
    TStringList fresh;
    fresh.items_.reserve(lines.size());
    // One block for all lines: Store finds room each time and never starts a second one.
    if (total > 0) fresh.NewBlock(total);
    for (const auto& l : lines) fresh.items_.push_back(fresh.Store(l));
    swap(fresh);
}

void TStringList::Assign(std::shared_ptr<const std::string> text, std::vector<std::string_view>&& items) {
    TStringList fresh;
    fresh.Share(std::move(text));
    fresh.items_ = std::move(items);
    for (const auto& item : fresh.items_) fresh.AssertShared(item);
    swap(fresh);
}

std::optional<std::string_view> TStringList::BackToBack(std::string_view sep) const noexcept {
    if (items_.empty()) return std::string_view();
    const char* const first = items_.front().data();
    const std::string_view* span = nullptr;
    for (const auto& s : spans_)
        if (first != nullptr && first >= s.data() && first <= s.data() + s.size()) span = &s;
    if (span == nullptr) return std::nullopt;
    const char* const limit = span->data() + span->size();
    const char* at = first;
    for (const auto& item : items_) {
        // The length is tested first, so the separator is never read past the span. With "a\nb\n"
        // and "\n", at moves from 0 to 2 to 4 and all 4 bytes are returned; without the last "\n"
        // there is no result.
        if (item.data() != at || static_cast<std::size_t>(limit - at) < item.size() + sep.size() ||
            std::string_view(at + item.size(), sep.size()) != sep)
            return std::nullopt;
        at += item.size() + sep.size();
    }
    return std::string_view(first, static_cast<std::size_t>(at - first));
}

void TStringList::swap(TStringList& o) noexcept {
    items_.swap(o.items_);
    owners_.swap(o.owners_);
    spans_.swap(o.spans_);
    std::swap(free_, o.free_);
    std::swap(room_, o.room_);
    std::swap(ownBlock_, o.ownBlock_);
}

// Copies into the block being filled (its span grows with it).
std::string_view TStringList::Store(std::string_view s) {
    // Points to a literal, which lives as long as the program and so needs no owner.
    if (s.empty()) return std::string_view("", 0);
    if (s.size() > room_) {
        const std::size_t last = ownBlock_ == kNone ? 0 : spans_[ownBlock_].size();
        // Twice the bytes used in the last block, at least 4096 and at most 16 MiB, but never less
        // than the string needs: after 5000 used bytes the next block has 10000.
        NewBlock(std::max(s.size(), std::min<std::size_t>(std::max<std::size_t>(last * 2, 4096), 1u << 24)));
    }
    char* const at = free_;
    std::copy(s.begin(), s.end(), at);
    free_ += s.size();
    room_ -= s.size();
    // Grows by the filled bytes only, so a span never covers the uninitialised rest of the block.
    spans_[ownBlock_] = std::string_view(spans_[ownBlock_].data(), spans_[ownBlock_].size() + s.size());
    return std::string_view(at, s.size());
}

void TStringList::NewBlock(std::size_t size) {
    std::shared_ptr<char[]> block(new char[size]);  // left uninitialised: filled as it goes
    free_ = block.get();
    room_ = size;
    // Read before the span is added, so it is the index the new span gets.
    ownBlock_ = spans_.size();
    spans_.emplace_back(free_, 0);
    owners_.push_back(std::move(block));
}

void TStringList::AssertShared(std::string_view s) const noexcept {
#ifndef NDEBUG
    if (s.empty()) return;  // an empty item needs no text
    const bool kept = std::any_of(spans_.begin(), spans_.end(), [&](std::string_view span) {
        return s.data() >= span.data() && s.data() + s.size() <= span.data() + span.size();
    });
    assert(kept && "item points into text the list does not keep");
#else
    (void)s;
#endif
}
