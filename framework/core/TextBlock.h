// Bytes that string lists share: a file's content, the values. Made
// once at their full size and never copied again; room is left unwritten
// until filled, so it costs no pages before it is used. A NUL byte follows
// the filled part, so the text can be scanned as a C string.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class TextBlock {
public:
    explicit TextBlock(std::size_t capacity);
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    char* data() noexcept { return bytes_.get(); }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::string_view View() const noexcept { return {bytes_.get(), size_}; }
    // The filled part is now the first n bytes (n <= capacity).
    void SetSize(std::size_t n) noexcept;
    // More room, the filled part kept: for a file that holds more than it
    // said it would.
    void Grow(std::size_t capacity);

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

using SharedText = std::shared_ptr<const TextBlock>;
