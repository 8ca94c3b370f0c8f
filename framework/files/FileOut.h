// The bytes of a file being written, given piece by piece in order. They are
// gathered and written out a chunk at a time: a file made of many small
// pieces never has to stand whole in memory, and the chunk on its way out is
// still in the processor's cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct FileAsRead;

class FileOut {
public:
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    // Appends bytes; raises EWriteError when the file takes no more.
    void Put(std::string_view s) {
        if (s.size() <= static_cast<std::size_t>(end_ - at_)) {
            at_ = std::copy(s.begin(), s.end(), at_);
            return;
        }
        PutLarge(s);
    }

    // Appends the whole file `source` (named `sourceName`) as read, `size`
    // bytes, copied by the system from the descriptor it was read through.
    // False, nothing put, where the platform or the read gives no such
    // copy: the caller puts the bytes itself. Raises as Put does, and
    // EFChangedError where the file changed while it was copied.
    virtual bool PutCopyOf(const FileAsRead& source, const std::string& sourceName, std::uint64_t size);

protected:
    explicit FileOut(std::size_t chunk);
    ~FileOut() = default;
    // Writes what has been gathered.
    void Flush();

private:
    // Writes bytes out whole, or raises EWriteError.
    virtual void Drain(std::string_view bytes) = 0;
    void PutLarge(std::string_view s);

    std::unique_ptr<char[]> room_;
    char* at_;
    char* end_;
};
