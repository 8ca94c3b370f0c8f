// TStringList: ordered, unsorted, duplicates allowed; 8-bit lines carried
// byte for byte. Items are views into text the list owns or shares: a list
// read from a file keeps the file's bytes whole instead of one allocation
// per line, and lists cut from another list share its text rather than
// copy it. An item is held in eight bytes (offset and length in the list's
// first text) while it can be; a list with an item elsewhere holds plain
// views instead. An item's view keeps its place in the text, empty or not.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Errors.h"
#include "framework/core/Prefetch.h"
#include "framework/core/TextBlock.h"

class TStringList {
public:
    TStringList() = default;
    // Copies share the text but never append into the same block.
    TStringList(const TStringList& o);
    TStringList(TStringList&& o) noexcept;
    TStringList& operator=(TStringList o) noexcept {
        swap(o);
        return *this;
    }

    int Count() const noexcept { return static_cast<int>(wide_ ? views_.size() : spans_.size()); }
    bool Empty() const noexcept { return Count() == 0; }
    void Add(std::string_view s);
    void Clear() noexcept;
    void Reserve(std::size_t n);

    // Out-of-range access raises the list-index error, as the framework does.
    // operator[] gives a copy; View() does not copy.
    const std::string operator[](int i) const { return std::string(View(i)); }
    std::string_view View(int i) const { return At(Checked(i)); }
    // Asks for item i's place in the list to be fetched into the cache ahead
    // of a View(i): big lists are read out of order by lookups.
    void Prefetch(int i) const noexcept {
        if (i < 0 || i >= Count()) return;
        const auto at = static_cast<std::size_t>(i);
        ::Prefetch(wide_ ? static_cast<const void*>(&views_[at]) : static_cast<const void*>(&spans_[at]));
    }

    // Items that are views into text this list shares (see Share), uncopied.
    void AddShared(std::string_view s) {
        // The usual case inline: within the first text, in room made before.
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(s.data()) - reinterpret_cast<std::uintptr_t>(base_);
        // An empty item keeps its place in the text when it has one there.
        if (!wide_ && spans_.size() < spans_.capacity()) {
            if (base_ && offset <= baseSize_ && s.size() <= baseSize_ - offset && offset <= UINT32_MAX &&
                s.size() <= UINT32_MAX) {
                AssertShared(s);
                spans_.push_back(Span{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(s.size())});
                return;
            }
            if (s.empty()) {
                spans_.push_back(Span{0, 0});
                return;
            }
        }
        AddSharedSlowly(s);
    }
    // A list filled in parts at once, each part by a thread of its own:
    // Parts(n) makes n empty items, each then set once by SetShared before
    // any is read. Only for items in the first shared text, where that text
    // is small enough for every item in it to be held compact (PartsFit).
    bool PartsFit() const noexcept { return !wide_ && base_ && baseSize_ <= UINT32_MAX; }
    void Parts(std::size_t n) {
        assert(PartsFit());
        spans_.assign(n, Span{0, 0});
    }
    void SetShared(std::size_t i, std::string_view s) noexcept {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(s.data()) - reinterpret_cast<std::uintptr_t>(base_);
        assert(PartsFit() && i < spans_.size());
        if (offset <= baseSize_ && s.size() <= baseSize_ - offset) {
            AssertShared(s);
            spans_[i] = Span{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(s.size())};
        } else {
            assert(s.empty());  // an empty item needs no text
        }
    }

    // Keeps `text`, or all the text of `other`, alive as long as this list.
    void Share(SharedText text);
    void Share(const TStringList& other);

    // Replaces the content with copies of these lines, in one step. For
    // the tests and the benchmark: the program fills lists from files.
    void Assign(std::vector<std::string>&& lines);
    // Copies of the lines, for the tests to compare.
    std::vector<std::string> Items() const;

    // The items as they lie back to back in one text, each followed by
    // `sep`, if they do. Lets a list that is already in its written form be
    // written without joining it again.
    std::optional<std::string_view> BackToBack(std::string_view sep) const noexcept;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator(const TStringList* list, std::size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return list_->At(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const TStringList* list_;
        std::size_t i_;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, static_cast<std::size_t>(Count())}; }

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };

    std::string_view At(std::size_t i) const noexcept {
        if (wide_) return views_[i];
        return {base_ + spans_[i].offset, spans_[i].length};
    }
    std::size_t Checked(int i) const {
        if (i < 0 || i >= Count()) throw EStringListError(i);
        return static_cast<std::size_t>(i);
    }
    void swap(TStringList& o) noexcept;
    void AddSharedSlowly(std::string_view s);
    // The item as a span of the first text, if it is one.
    std::optional<Span> Compact(std::string_view s) const noexcept;
    void GoWide();
    void Bind(const TextBlock& text) noexcept;
    std::string_view Store(std::string_view s);
    // Checked builds: a shared item must point into text this list keeps.
    void AssertShared(std::string_view s) const noexcept;

    std::vector<Span> spans_;              // the items while they are compact
    std::vector<std::string_view> views_;  // the items once one is not
    bool wide_ = false;
    const char* base_ = nullptr;  // the first text: what spans are counted in
    std::size_t baseSize_ = 0;
    std::vector<SharedText> texts_;   // every text the items point into
    std::shared_ptr<TextBlock> own_;  // where Add copies to, while it has room
};

// A list made in one pass over one fresh text block of a known size: bytes
// are written into the block in order, and items are views of what was
// written. The block is made once, at its full size.
class TextListBuilder {
public:
    // Room for `capacity` bytes and `count` items.
    TextListBuilder(std::size_t capacity, std::size_t count)
        : text_(std::make_shared<TextBlock>(capacity)), at_(text_->data()) {
        list_.Share(text_);
        list_.Reserve(count);
    }

    // Writes bytes after those written before, within the capacity.
    std::string_view Write(std::string_view s) noexcept {
        assert(s.size() <= text_->capacity() - static_cast<std::size_t>(at_ - text_->data()));
        char* const start = at_;
        at_ = std::copy(s.begin(), s.end(), at_);
        return std::string_view(start, s.size());
    }
    // Adds an item: bytes written before.
    void AddItem(std::string_view written) { list_.AddShared(written); }

    // The list; its text is what was written.
    TStringList Finish() && {
        text_->SetSize(static_cast<std::size_t>(at_ - text_->data()));
        return std::move(list_);
    }

private:
    std::shared_ptr<TextBlock> text_;
    char* at_;
    TStringList list_;
};
