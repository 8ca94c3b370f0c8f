// Core of our window-framework stand-in: string list, error family, whole-file
// streams and the locale-aware key comparison. Platform code lives in
// Classes_posix.cpp / Classes_win32.cpp; everything here is portable.
#pragma once

#include <cstddef>
#include <exception>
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

// ---- string list ---------------------------------------------------------
// Ordered, unsorted, duplicates allowed; 8-bit lines carried byte for byte.
class TStringList {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    bool Empty() const noexcept { return items_.empty(); }
    void Add(std::string s) { items_.push_back(std::move(s)); }
    void Clear() noexcept { std::vector<std::string>().swap(items_); }
    void Reserve(std::size_t n) { items_.reserve(n); }

    // Out-of-range access raises the list-index error, as the framework does.
    const std::string& operator[](int i) const { return items_[Checked(i)]; }
    std::string& operator[](int i) { return items_[Checked(i)]; }

    // Replaces the content in one step (a failed load leaves the old one).
    void Assign(std::vector<std::string>&& lines) noexcept { items_ = std::move(lines); }
    const std::vector<std::string>& Items() const noexcept { return items_; }

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::size_t Checked(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) throw EStringListError(i);
        return static_cast<std::size_t>(i);
    }
    std::vector<std::string> items_;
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
