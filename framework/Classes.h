// Core of our window-framework stand-in: string list, error family, whole-file
// streams and the locale-aware key comparison. Platform code lives in
// Classes_posix.cpp / Classes_win32.cpp; everything here is portable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- error family --------------------------------------------------------
// Messages are UTF-8; the GUI backends convert them for display.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName);
};

class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName);
};

class EReadError : public EStreamError {
public:
    EReadError();
};

class EWriteError : public EStreamError {
public:
    EWriteError();
};

class EStringListError : public Exception {
public:
    explicit EStringListError(long long index);
};

// A file we refuse to process because reading it would silently drop data.
class ENulCharError : public Exception {
public:
    explicit ENulCharError(const std::string& fileName);
};

// ---- memory --------------------------------------------------------------
// Hints that a large buffer about to be filled should get large pages where
// the system has them: first touches of fresh memory dominate big runs.
void HintLargeBuffer(const void* data, std::size_t size) noexcept;

// ---- string list ---------------------------------------------------------
// Ordered, unsorted, duplicates allowed; 8-bit lines carried byte for byte.
// Items are views into text the list owns or shares: a list read from a file
// keeps the file's bytes whole instead of one allocation per line, and lists
// cut from another list share its text rather than copy it.
class TStringList {
public:
    TStringList() = default;
    // Copies share the text but never append into the same block.
    TStringList(const TStringList& o) : items_(o.items_), owners_(o.owners_), spans_(o.spans_) {}
    TStringList(TStringList&& o) noexcept
        : items_(std::move(o.items_)), owners_(std::move(o.owners_)), spans_(std::move(o.spans_)),
          free_(o.free_), room_(o.room_), own_(o.own_) {
        o.Clear();
    }
    TStringList& operator=(TStringList o) noexcept {
        swap(o);
        return *this;
    }

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    bool Empty() const noexcept { return items_.empty(); }
    void Add(std::string_view s) { items_.push_back(Store(s)); }
    void Clear() noexcept {
        std::vector<std::string_view>().swap(items_);
        std::vector<std::shared_ptr<const void>>().swap(owners_);
        std::vector<std::string_view>().swap(spans_);
        free_ = nullptr;
        room_ = 0;
        own_ = kNone;
    }
    void Reserve(std::size_t n) {
        items_.reserve(n);
        HintLargeBuffer(items_.data(), items_.capacity() * sizeof(std::string_view));
    }

    // Out-of-range access raises the list-index error, as the framework does.
    // operator[] gives a copy; View() does not copy.
    const std::string operator[](int i) const { return std::string(items_[Checked(i)]); }
    std::string_view View(int i) const { return items_[Checked(i)]; }

    // Items that are views into text this list shares (see Share), uncopied.
    void AddShared(std::string_view s) { items_.push_back(s); }
    void PutShared(int i, std::string_view s) { items_[Checked(i)] = s; }
    // Keeps `text`, or all the text of `other`, alive as long as this list.
    void Share(std::shared_ptr<const std::string> text) {
        spans_.emplace_back(*text);
        owners_.push_back(std::move(text));
    }
    void Share(const TStringList& other) {
        owners_.insert(owners_.end(), other.owners_.begin(), other.owners_.end());
        spans_.insert(spans_.end(), other.spans_.begin(), other.spans_.end());
    }

    // Replaces the content in one step (a failed load leaves the old one).
    void Assign(std::vector<std::string>&& lines) {
        std::size_t total = 0;
        for (const auto& l : lines) total += l.size();
        TStringList fresh;
        fresh.items_.reserve(lines.size());
        if (total > 0) fresh.NewBlock(total);
        for (const auto& l : lines) fresh.items_.push_back(fresh.Store(l));
        swap(fresh);
    }
    // The same with items that are views into `text`.
    void Assign(std::shared_ptr<const std::string> text, std::vector<std::string_view>&& items) {
        TStringList fresh;
        fresh.Share(std::move(text));
        fresh.items_ = std::move(items);
        swap(fresh);
    }
    std::vector<std::string> Items() const { return {items_.begin(), items_.end()}; }

    // When the items lie back to back in one text, each followed by `sep`,
    // that stretch of text; otherwise a view with no data. Lets a list that
    // is already in its written form be written without joining it again.
    std::string_view Joined(std::string_view sep) const noexcept {
        if (items_.empty()) return std::string_view("", 0);
        const char* const first = items_.front().data();
        const std::string_view* span = nullptr;
        for (const auto& s : spans_)
            if (first != nullptr && first >= s.data() && first <= s.data() + s.size()) span = &s;
        if (span == nullptr) return {};
        const char* const limit = span->data() + span->size();
        const char* at = first;
        for (const auto& item : items_) {
            if (item.data() != at || static_cast<std::size_t>(limit - at) < item.size() + sep.size() ||
                std::string_view(at + item.size(), sep.size()) != sep)
                return {};
            at += item.size() + sep.size();
        }
        return std::string_view(first, static_cast<std::size_t>(at - first));
    }

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::size_t Checked(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) throw EStringListError(i);
        return static_cast<std::size_t>(i);
    }
    void swap(TStringList& o) noexcept {
        items_.swap(o.items_);
        owners_.swap(o.owners_);
        spans_.swap(o.spans_);
        std::swap(free_, o.free_);
        std::swap(room_, o.room_);
        std::swap(own_, o.own_);
    }
    // Copies into the block being filled (its span grows with it).
    std::string_view Store(std::string_view s) {
        if (s.empty()) return std::string_view("", 0);
        if (s.size() > room_) {
            const std::size_t last = own_ == kNone ? 0 : spans_[own_].size();
            NewBlock(std::max(s.size(), std::min<std::size_t>(std::max<std::size_t>(last * 2, 4096), 1u << 24)));
        }
        char* const at = free_;
        std::copy(s.begin(), s.end(), at);
        free_ += s.size();
        room_ -= s.size();
        spans_[own_] = std::string_view(spans_[own_].data(), spans_[own_].size() + s.size());
        return std::string_view(at, s.size());
    }
    void NewBlock(std::size_t size) {
        std::shared_ptr<char[]> block(new char[size]);  // left uninitialised: filled as it goes
        free_ = block.get();
        room_ = size;
        own_ = spans_.size();
        spans_.emplace_back(free_, 0);
        owners_.push_back(std::move(block));
    }

    std::vector<std::string_view> items_;
    std::vector<std::shared_ptr<const void>> owners_;  // every text the items point into
    std::vector<std::string_view> spans_;              // what of each owner's text is in use
    char* free_ = nullptr;                             // where our own last block has room
    std::size_t room_ = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t own_ = kNone;  // index of that block in spans_
};

// ---- whole-file streams --------------------------------------------------
// Opens an existing file for reading, shared with readers and refusing
// writers while open, and returns its whole content. Raises EFOpenError if it
// cannot be opened, EReadError if reading fails midway.
std::string ReadWholeFile(const std::string& fileName);

// Replaces the file with `bytes` atomically: a temporary file beside it is
// written, flushed to disk and renamed over the target. The target is either
// wholly old or wholly new afterwards. Raises EFCreateError (naming the file)
// when it cannot be created or replaced, EWriteError when writing or flushing
// fails.
void ReplaceWholeFile(const std::string& fileName, std::string_view bytes);

// Name of the temporary file ReplaceWholeFile uses for `fileName`.
std::string TempFileNameFor(const std::string& fileName);

// ---- locale-aware keys ---------------------------------------------------
// Equality of keys in the user's default locale with case ignored.
bool KeysEqual(std::string_view a, std::string_view b);

// A byte string such that KeySortKey(a) == KeySortKey(b) exactly when
// KeysEqual(a, b); used to index keys instead of comparing pairwise.
std::string KeySortKey(std::string_view key);
void AppendKeySortKey(std::string_view key, std::string& out);

// ---- process -----------------------------------------------------------
// File name of the running executable, without its folder (UTF-8).
std::string ExecutableFileName();

// Writes text to standard error as it stands, with no newline translation.
void WriteStdErr(const std::string& text);
