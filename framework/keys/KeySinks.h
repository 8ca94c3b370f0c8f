// Where the bytes of a key's text key go as they are made: appended to a
// string, or compared with a whole text key as they come.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class AppendSink {
public:
    explicit AppendSink(std::string& out) : out_(out), base_(out.size()) {}
    void Put(const char* p, std::size_t n) { out_.append(p, n); }
    bool Done() const { return false; }
    // Drops what was put, to start over.
    void Restart() { out_.resize(base_); }

private:
    std::string& out_;
    std::size_t base_;
};

class CompareSink {  // stops at the first difference
public:
    explicit CompareSink(std::string_view want) : want_(want) {}
    void Put(const char* p, std::size_t n) {
        if (!same_) return;
        same_ = want_.size() - at_ >= n && std::memcmp(want_.data() + at_, p, n) == 0;
        at_ += n;
    }
    bool Done() const { return !same_; }
    bool Matched() const { return same_ && at_ == want_.size(); }
    void Restart() {
        at_ = 0;
        same_ = true;
    }

private:
    std::string_view want_;
    std::size_t at_ = 0;
    bool same_ = true;
};
