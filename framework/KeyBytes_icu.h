// The bytes of ICU-based collation keys: the level separator and weights,
// and the sinks a key is made into (appended, written in place, or compared
// as it is made). Shared by the collator and the per-character tables.
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/Errors.h"

// ICU reports a failed allocation as an error code; ours is the exception.
inline void ThrowIfOutOfMemory(UErrorCode err) {
    if (err == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
}

// Where the bytes of a collation key go as they are made.
class WriteSink {  // into room made beforehand
public:
    explicit WriteSink(char* at) : at_(at) {}
    void Put(const char* p, std::size_t n) {
        std::memcpy(at_, p, n);
        at_ += n;
    }
    bool Done() const { return false; }

private:
    char* at_;
};

class AppendSink {
public:
    explicit AppendSink(std::string& out) : out_(out) {}
    void Put(const char* p, std::size_t n) { out_.append(p, n); }
    bool Done() const { return false; }

private:
    std::string& out_;
};

class CompareSink {  // against a whole key; stops at the first difference
public:
    explicit CompareSink(std::string_view want) : want_(want) {}
    void Put(const char* p, std::size_t n) {
        // A few bytes at a time: a plain loop beats a library call.
        if (!same_ || want_.size() - at_ < n) {
            same_ = false;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) same_ &= want_[at_ + i] == p[i];
        at_ += n;
    }
    bool Done() const { return !same_; }
    bool Matched() const { return same_ && at_ == want_.size(); }

private:
    std::string_view want_;
    std::size_t at_ = 0;
    bool same_ = true;
};

// Keys from the collation elements: the primary weights, then a level
// separator, then the secondary weights, each weight without its trailing
// zero bytes, as ICU's own sort keys write them (weights hold no 00 or 01
// bytes). With no case level, two texts compare equal at secondary
// strength exactly when both lists match; a shifted character and the
// ignorables after it are left out of both (Keys_icu.cpp).
inline constexpr char kLevelSeparator = '\x01';

// Appends the bytes of a weight up to its last non-zero one.
inline void PutWeight(std::string& out, uint32_t w, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0 && w != 0; shift -= 8) {
        out += static_cast<char>(w >> shift);
        w &= (uint32_t{1} << shift) - 1;
    }
}
