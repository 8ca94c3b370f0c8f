#include "engine/DataFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/NewLines.h"
#include "engine/Update.h"

namespace {
// The bytes read again at a time, to compare them with the new lines.
constexpr std::size_t kStretch = std::size_t{1} << 20;
}  // namespace

DataBytes DataFile::Part(std::uint64_t from, std::uint64_t to) const {
    if (held) {
        const std::string_view text = held->View();
        const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(from, text.size()));
        return DataBytes::Held(text.substr(start, static_cast<std::size_t>(std::min<std::uint64_t>(to, text.size()) - start)));
    }
    return ReadSome([asRead = asRead, at = from, to](char* buffer, std::size_t n) mutable -> std::size_t {
        if (at >= to) return 0;
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, to - at));
        const std::size_t got = ReadAgainAt(*asRead, DatFileName, at, buffer, k);
        at += got;
        return got;
    });
}

DataBytes DataFile::PartAsInput(std::uint64_t from, std::uint64_t to) const {
    DataBytes bytes = Part(from, to);
    if (!bytes.read) return bytes;  // in memory: nothing to fail
    bytes.read = [read = std::move(bytes.read)](char* buffer, std::size_t n) -> std::size_t {
        try {
            return read(buffer, n);
        } catch (...) {
            throw DataReadFailed{std::current_exception()};
        }
    };
    return bytes;
}

std::size_t DataFile::ReadAt(std::uint64_t at, char* to, std::size_t n) const {
    const DataBytes bytes = PartAsInput(at, at + n);
    if (bytes.read) return bytes.read(to, n);
    if (!bytes.held.empty()) std::memcpy(to, bytes.held.data(), bytes.held.size());
    return bytes.held.size();
}

bool DataFile::StillAsRead() const { return held || KeptAsRead(*asRead, DatFileName); }

ReplaceRules BackupRules(FileAsRead& datAsRead) {
    return {.backupOf = DatFileName, .backupSource = &datAsRead, .untouched = UpdFileName};
}

void WriteBackup(const DataFile& data, FileAsRead& datAsRead) {
    ReplaceWholeFileWith(
        BackupFileName,
        [&](FileOut& out) {
            // Past our memory: the system copies the bytes where it can.
            if (data.shape.written && !data.held && out.PutCopyOf(datAsRead, DatFileName, data.shape.bytes)) return;
            const DataShape again = ForEachDataPiece(data.Part(), true, [&out](const PieceLines& piece) {
                for (const std::string_view line : piece.lines) {
                    out.Put(line);
                    out.Put("\r\n");
                }
            });
            if (again.cutAtNul || again.bytes != data.shape.bytes || !data.StillAsRead())
                throw EFChangedError(DatFileName);
        },
        BackupRules(datAsRead));
}

bool RebuildsAsRead(const DataFile& data, bool bom) {
    // The new lines are one per entry, CR LF after each: only a data file
    // in that form, with as many lines, can be the same bytes.
    if (!data.shape.written || data.shape.lines != static_cast<std::size_t>(KeyList.Count())) return false;
    if (data.held) return RebuildsTo(data.held->View(), bom);
    const ReadSome read = data.Part().read;
    const std::unique_ptr<char[]> buffer(new char[kStretch]);
    return RebuildsTo([&] { return std::string_view(buffer.get(), read(buffer.get(), kStretch)); }, bom);
}
