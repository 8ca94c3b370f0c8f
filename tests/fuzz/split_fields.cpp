// Field splitting on arbitrary bytes (a line never holds a break, but the
// splitter must not care).
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/LineFiles.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto views = SplitFieldViews(line);
    const TStringList fields = SplitFields(line);

    const auto commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    FUZZ_CHECK(views.size() == commas + 1);
    FUZZ_CHECK(static_cast<std::size_t>(fields.Count()) == views.size());

    std::string joined;
    for (std::size_t i = 0; i < views.size(); ++i) {
        FUZZ_CHECK(views[i].find(',') == std::string_view::npos);
        FUZZ_CHECK(fields[static_cast<int>(i)] == views[i]);
        // Views point into the line itself, in order.
        FUZZ_CHECK(views[i].data() >= line.data() &&
                   views[i].data() + views[i].size() <= line.data() + line.size());
        if (i > 0) joined += ',';
        joined += views[i];
    }
    FUZZ_CHECK(joined == line);
    return 0;
}
