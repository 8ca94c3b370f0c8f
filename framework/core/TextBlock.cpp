/*
 * Keeps one array a byte longer than its capacity, so the NUL after the filled part has room even
 * when the block is full.
 */
#include "framework/core/TextBlock.h"

#include <cassert>
#include <cstring>

#include "framework/core/Errors.h"

TextBlock::TextBlock(std::size_t capacity) : capacity_(capacity) {
    if (capacity == static_cast<std::size_t>(-1)) throw EOutOfMemory();
    bytes_.reset(new char[capacity + 1]);  // uninitialised on purpose
    bytes_[0] = '\0';
}

void TextBlock::SetSize(std::size_t n) noexcept {
    assert(n <= capacity_);
    size_ = n;
    bytes_[n] = '\0';
}

// The bytes move to a new array, so pointers and views taken before no longer hold.
void TextBlock::Grow(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity == static_cast<std::size_t>(-1)) throw EOutOfMemory();
    std::unique_ptr<char[]> more(new char[capacity + 1]);
    std::memcpy(more.get(), bytes_.get(), size_ + 1);
    bytes_ = std::move(more);
    capacity_ = capacity;
}
