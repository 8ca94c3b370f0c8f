// The reading rule on arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/LineEnds.h"
#include "engine/LineFiles.h"
#include "tests/ListOf.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Plain restatement of the rule: text ends at the first NUL; CR LF, then lone
// CR, become LF; every LF ends a line; a last line needs no terminator.
std::vector<std::string> Reference(std::string_view bytes) {
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    std::string unified;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            unified += '\n';
        } else {
            unified += text[i];
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < unified.size()) {
        const std::size_t lf = unified.find('\n', start);
        const std::size_t end = lf == std::string::npos ? unified.size() : lf;
        lines.push_back(unified.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool cut = false;
    const std::vector<std::string> lines = ParseLines(bytes, &cut);

    FUZZ_CHECK(cut == (bytes.find('\0') != std::string_view::npos));
    FUZZ_CHECK(ParseLines(bytes) == lines);  // the flag pointer changes nothing

    // No line holds a break or NUL, and the lines appear in order in the input,
    // each separated from the next by exactly one line break.
    std::size_t pos = 0;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        FUZZ_CHECK(bytes.compare(pos, line.size(), line) == 0);
        pos += line.size();
        if (bytes.compare(pos, 2, "\r\n") == 0) pos += 2;
        else if (pos < size && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
        else FUZZ_CHECK(pos == size || bytes[pos] == '\0');
    }
    // Nothing but the NUL (or the end) follows the last line.
    FUZZ_CHECK(pos == size || bytes[pos] == '\0');

    FUZZ_CHECK(lines == Reference(bytes));

    // Every vector scan this processor has cuts the same views as the plain
    // loop, reading nothing past the bytes.
    std::vector<std::string_view> plain;
    const bool plainCut = ForEachLinePlain(bytes, [&](std::string_view line) { plain.push_back(line); });
    for (const LineScan scan : {LineScan::kSse2, LineScan::kAvx2}) {
        if (!HasLineScan(scan)) continue;
        std::vector<std::string_view> scanned;
        const bool scannedCut = ForEachLineScanned(scan, bytes, [&](std::string_view line) { scanned.push_back(line); });
        FUZZ_CHECK(scannedCut == plainCut && scanned.size() == plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            FUZZ_CHECK(scanned[i].data() == plain[i].data() && scanned[i].size() == plain[i].size());
    }

    // Writing form read back gives the same lines, with no cut.
    const std::string written = JoinLines(ListOf(lines));
    bool cutAgain = true;
    FUZZ_CHECK(ParseLines(written, &cutAgain) == lines);
    FUZZ_CHECK(!cutAgain);
    std::size_t lineBytes = 0;
    for (const std::string& line : lines) lineBytes += line.size();
    FUZZ_CHECK(written.size() == lineBytes + 2 * lines.size());
    FUZZ_CHECK(lines.empty() || written.compare(written.size() - 2, 2, "\r\n") == 0);
    return 0;
}
