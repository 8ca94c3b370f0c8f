// TStringList: ordered, unsorted, duplicates allowed; 8-bit lines carried
// byte for byte. Items are views into text the list owns or shares: a list
// read from a file keeps the file's bytes whole instead of one allocation
// per line, and lists cut from another list share its text rather than
// copy it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Errors.h"

class TStringList {
public:
    TStringList() = default;
    // Copies share the text but never append into the same block.
    TStringList(const TStringList& o) : items_(o.items_), owners_(o.owners_), spans_(o.spans_) {}
    TStringList(TStringList&& o) noexcept;
    TStringList& operator=(TStringList o) noexcept {
        swap(o);
        return *this;
    }

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    bool Empty() const noexcept { return items_.empty(); }
    void Add(std::string_view s) { items_.push_back(Store(s)); }
    void Clear() noexcept;
    void Reserve(std::size_t n);

    // Out-of-range access raises the list-index error, as the framework does.
    // operator[] gives a copy; View() does not copy.
    const std::string operator[](int i) const { return std::string(items_[Checked(i)]); }
    std::string_view View(int i) const { return items_[Checked(i)]; }

    // Items that are views into text this list shares (see Share), uncopied.
    void AddShared(std::string_view s) {
        AssertShared(s);
        items_.push_back(s);
    }
    void PutShared(int i, std::string_view s) {
        AssertShared(s);
        items_[Checked(i)] = s;
    }
    // Keeps `text`, or all the text of `other`, alive as long as this list.
    void Share(std::shared_ptr<const std::string> text);
    void Share(const TStringList& other);

    // Replaces the content in one step (a failed load leaves the old one).
    void Assign(std::vector<std::string>&& lines);
    // The same with items that are views into `text`.
    void Assign(std::shared_ptr<const std::string> text, std::vector<std::string_view>&& items);
    std::vector<std::string> Items() const { return {items_.begin(), items_.end()}; }

    // The items as they lie back to back in one text, each followed by
    // `sep`, if they do. Lets a list that is already in its written form be
    // written without joining it again.
    std::optional<std::string_view> BackToBack(std::string_view sep) const noexcept;

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::size_t Checked(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) throw EStringListError(i);
        return static_cast<std::size_t>(i);
    }
    void swap(TStringList& o) noexcept;
    std::string_view Store(std::string_view s);
    void NewBlock(std::size_t size);
    // Checked builds: a shared item must point into text this list keeps.
    void AssertShared(std::string_view s) const noexcept;

    std::vector<std::string_view> items_;
    std::vector<std::shared_ptr<const void>> owners_;  // every text the items point into
    std::vector<std::string_view> spans_;              // what of each owner's text is in use
    char* free_ = nullptr;                             // where our own last block has room
    std::size_t room_ = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t ownBlock_ = kNone;  // index of that block in spans_
};
