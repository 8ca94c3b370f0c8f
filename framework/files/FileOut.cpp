#include "framework/files/FileOut.h"

FileOut::FileOut(std::size_t chunk) : room_(new char[chunk]), at_(room_.get()), end_(room_.get() + chunk) {}

void FileOut::Flush() {
    // Emptied first: after a failed write nothing is written twice.
    const std::string_view gathered(room_.get(), static_cast<std::size_t>(at_ - room_.get()));
    at_ = room_.get();
    if (!gathered.empty()) Drain(gathered);
}

void FileOut::PutLarge(std::string_view s) {
    Flush();
    // A piece as big as the room goes out as it stands, uncopied.
    if (s.size() >= static_cast<std::size_t>(end_ - room_.get())) {
        Drain(s);
        return;
    }
    at_ = std::copy(s.begin(), s.end(), at_);
}

bool FileOut::PutCopyOf(const FileAsRead&, const std::string&, std::uint64_t) { return false; }
