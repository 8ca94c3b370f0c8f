// A whole update run on a data file and an update file cut from the input.
// Input form: data file bytes, then "%%%\n", then update file bytes; without
// the marker the whole input is the update file and there is no data file.
// It works in a folder of its own: give libFuzzer an absolute -artifact_prefix.
// Inputs of odd length run on two threads (engine/Background.h).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "reference/ScanMerge.h"
#include "tests/ReadsBack.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"
#include "tests/fuzz/FuzzCheck.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "%%%\n";
const std::string kEarlierBackup = "earlier backup\r\n";

fs::path g_dir;

void RemoveFolder() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(g_dir, ec);
}

void WriteFile(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

std::map<std::string, std::string> Snapshot() { return Sandbox::SnapshotOf(g_dir); }

// The lines as this tool writes them: each ended by CR LF.
std::string EndedByCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// A text put in that form, its lines cut by the reading rule (CR LF, a lone
// CR and a lone LF each end one; the last may have none): its backup.
std::string InCrLfForm(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
            continue;
        }
        out += "\r\n";
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') out += "\r\n";
    return out;
}

enum class Outcome { Done, LoadFailed, NulInData, NulInUpdate, NoEntries, MissingField };

struct Expected {
    Outcome outcome = Outcome::Done;
    std::vector<std::string> datLines;
    std::vector<std::string> newLines;
    std::vector<ScannedEntry> entries;  // what the merge decides
};

// What the run must do, worked out the slow way.
Expected Predict(std::optional<std::string_view> dat, std::string_view upd) {
    Expected e;
    if (!dat) {
        e.outcome = Outcome::LoadFailed;
        return e;
    }
    bool datCut = false;
    bool updCut = false;
    e.datLines = ParseLines(*dat, &datCut);
    const auto updLines = ParseLines(upd, &updCut);
    // No line names a key: each is blanks and tabs, or a separator (dashes
    // first, no comma); the first without its byte-order mark.
    const bool noEntries = std::all_of(updLines.begin(), updLines.end(), [&](const std::string& line) {
        std::string l = line;
        if (&line == &updLines.front() && l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
        const bool blank = std::all_of(l.begin(), l.end(), [](char c) { return c == ' ' || c == '\t'; });
        return blank || (l.rfind("---", 0) == 0 && l.find(',') == std::string::npos);
    });
    if (datCut) e.outcome = Outcome::NulInData;
    else if (updCut) e.outcome = Outcome::NulInUpdate;
    else if (noEntries) e.outcome = Outcome::NoEntries;
    if (e.outcome != Outcome::Done) return e;
    try {
        e.entries = ScanEntries(updLines, e.datLines);
        e.newLines = ScanMerge(updLines, e.datLines);
    } catch (const EStringListError&) {
        e.outcome = Outcome::MissingField;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseGermanUtf8Locale();
    // Memory-backed when we can: every run syncs its files to disk.
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device rd;
    g_dir = base / ("kqe-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(g_dir);
    fs::current_path(g_dir);
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> dat;
    std::string_view upd = input;
    if (const auto m = input.find(kMarker); m != std::string_view::npos) {
        dat = input.substr(0, m);
        upd = input.substr(m + kMarker.size());
    }

    for (const auto& e : fs::directory_iterator(g_dir)) fs::remove(e.path());
    ResetRun();
    // Every other input on two threads, as a big data file runs, and every
    // other of those with the data file read in pieces of a few bytes, as a
    // bigger one is: the same outcome and the same bytes every way.
    SetThreadedFrom(size % 2 == 1 ? 0 : SIZE_MAX);
    SetPiecesFrom(size % 4 == 3 ? 0 : SIZE_MAX);
    SetPieceBytes(size % 7 + 1);
    if (dat) WriteFile(DatFileName, *dat);
    WriteFile(UpdFileName, upd);
    WriteFile(BackupFileName, kEarlierBackup);
    const auto before = Snapshot();

    const Expected want = Predict(dat, upd);
    Outcome got = Outcome::Done;
    try {
        RunUpdate();
        if (LoadFailed) got = Outcome::LoadFailed;
    } catch (const ENulCharError& e) {
        got = e.Message().find(DatFileName + std::string(" ")) != std::string::npos ? Outcome::NulInData
                                                                                 : Outcome::NulInUpdate;
        FUZZ_CHECK(e.Message().find(got == Outcome::NulInData ? "Datei kqz.dat " : "Datei kqz.upd ") == 0);
    } catch (const ENoEntriesError& e) {
        got = Outcome::NoEntries;
        FUZZ_CHECK(e.Message() == "Die Datei kqz.upd enthält keine Einträge");
    } catch (const EStringListError& e) {
        got = Outcome::MissingField;
        FUZZ_CHECK(e.Message() == "Der Index der Liste überschreitet das Maximum (2)");
    }
    if (std::getenv("KQE_FUZZ_TRACE")) {
        static const char* const names[] = {"done",          "load failed", "NUL in data", "NUL in update",
                                            "no entries", "missing field"};
        std::fprintf(stderr, "outcome: %s, %zu lines\n", names[static_cast<int>(got)], want.newLines.size());
    }
    FUZZ_CHECK(got == want.outcome);
    FUZZ_CHECK(LoadFailed == (got == Outcome::LoadFailed));

    if (got != Outcome::Done) {
        FUZZ_CHECK(Snapshot() == before);  // nothing written, nothing left behind
        return 0;
    }

    // The files: the new data reads back as written, the backup is the old
    // data in CR LF form, the update file is untouched, no temporary file.
    const auto after = Snapshot();
    FUZZ_CHECK(after.size() == 3);
    FUZZ_CHECK(after.at(UpdFileName) == upd);
    bool cut = true;
    const std::vector<std::string> written = ParseLines(after.at(DatFileName), &cut);
    FUZZ_CHECK(!cut);
    FUZZ_CHECK(after.at(DatFileName) == EndedByCrLf(written));

    // One output line per update line, each led by its update line's key
    // (the first after the update file's byte-order mark, if it has one).
    const std::vector<std::string> updLines = ParseLines(upd);
    FUZZ_CHECK(written.size() == static_cast<std::size_t>(KeyList.Count()));
    FUZZ_CHECK(updLines.size() == static_cast<std::size_t>(KeyList.Count()));
    const std::string bom = "\xEF\xBB\xBF";
    const std::size_t lead = !updLines.empty() && updLines[0].compare(0, bom.size(), bom) == 0 ? bom.size() : 0;
    for (int i = 0; i < KeyList.Count(); ++i) {
        const std::string& out = written[static_cast<std::size_t>(i)];
        const std::string& key = KeyList[i];
        const std::size_t at = i == 0 ? lead : 0;
        FUZZ_CHECK(updLines[static_cast<std::size_t>(i)].compare(at, key.size(), key) == 0);
        FUZZ_CHECK(out.compare(at, key.size(), key) == 0);
        FUZZ_CHECK(out == want.newLines[static_cast<std::size_t>(i)]);
    }
    // Read back, the new lines are the entries the merge decided.
    const std::string differs = ReadsBackAs(want.entries, written, lead > 0);
    if (!differs.empty()) std::fprintf(stderr, "reads back wrong: %s\n", differs.c_str());
    FUZZ_CHECK(differs.empty());
    // A run that changes nothing writes nothing: the earlier backup stays.
    const bool unchanged = *dat == EndedByCrLf(want.newLines);
    FUZZ_CHECK(after.at(BackupFileName) == (unchanged ? kEarlierBackup : InCrLfForm(*dat)));
    FUZZ_CHECK(LastRun.unchanged == unchanged);
    // And a second run on what this one wrote has nothing to change.
    if (SecondRunMustKeep(want.entries)) {
        ResetRun();
        RunUpdate();
        FUZZ_CHECK(!LoadFailed);
        FUZZ_CHECK(LastRun.unchanged);
        FUZZ_CHECK(Snapshot() == after);
    }
    return 0;
}
