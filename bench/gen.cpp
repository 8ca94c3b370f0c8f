// Writes a realistic kqz.upd / kqz.dat pair into a folder, the same bytes for
// the same size, seed and shape on every machine.
//
//   kqe_bench_gen N SEED DIR [SHAPE]
//
// kqz.upd: N lines "key,default,description" with a "---" line about every
// 100 lines and some keys repeated (in other letter case). Keys are CamelCase
// German words with umlauts in UTF-8. SHAPE says what kqz.dat holds:
//   mixed  (the default) about 90% of the keys in another order and, half of
//          them, in another letter case, with the user's values, plus keys
//          the update no longer has: the hard case for the lookup;
//   real   what this tool wrote from the previous update: the same keys byte
//          for byte, in the same order, with the user's values; the new
//          update drops 5% of them and brings 10% new ones;
//   cased  as real, but every data key in another letter case.
//
//   kqe_bench_gen empty N DIR
//
// kqz.upd: one entry, then N - 1 empty lines (the least memory a line can
// take; an update of empty lines alone is refused); kqz.dat: one line.
//
//   kqe_bench_gen marks N DIR [plain]
//
// One key of N combining marks, U+0301 and U+0316 by turns (classes 230 and
// 220: out of canonical order), in kqz.upd; the data key the same marks the
// other way round, which is the same key. With "plain", N letters ä, the
// data key in upper case: a key of the same length as a yardstick.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// SplitMix64: tiny, and the same sequence everywhere (unlike std distributions).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    bool Percent(int p) { return Below(100) < static_cast<std::size_t>(p); }

private:
    std::uint64_t s_;
};

const std::vector<std::string> kWords = {
    "Fenster", "Breite", "Höhe", "Schrift", "Farbe", "Hintergrund", "Schlüssel", "Menü", "Löschen",
    "Änderung", "Straße", "Ölstand", "Zähler", "Prüfung", "Auswahl", "Druck", "Seite", "Rand", "Zeile",
    "Spalte", "Datei", "Ordner", "Pfad", "Sprache", "Währung", "Maß", "Gewicht", "Länge", "Kühlung",
    "Bestätigung", "Übertragung", "Verbindung", "Anzeige", "Format", "Datum", "Uhrzeit", "Grün", "Blau",
    "Weiß", "Schwarz", "Tür", "Fläche", "Gebäude", "Küche", "Bücher", "Größe", "Übersicht", "Öffnen",
    "Schließen", "Zurück", "Vorschau", "Speicher", "Drucker", "Käufer", "Lieferant", "Rabatt", "Steuer",
    "Konto", "Nummer", "Anschrift", "Ort", "Postfach", "Telefon", "Kürzel", "Verzögerung", "Intervall",
};

const std::vector<std::string> kText = {
    "der", "die", "das", "für", "über", "Wert", "Anzahl", "wird", "beim", "Start", "gelesen", "größer",
    "kleiner", "als", "in", "Pixeln", "Sekunden", "oder", "und", "nicht", "gesetzt", "Standard", "Benutzer",
    "Einstellung", "Ansicht", "Bildschirm", "Eingabe", "Prüfsumme", "ändern", "möglich", "nur", "bei",
};

// Case changes the way a user's editor or an older version might have made
// them; umlauts change case too.
std::string Recase(const std::string& key, Rng& rng) {
    const std::size_t kind = rng.Below(100);
    if (kind < 45) return key;
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        const bool toUpper = kind < 60 ? true : kind < 80 ? false : rng.Percent(50);
        if (c == 0xc3 && i + 1 < key.size()) {
            unsigned char d = static_cast<unsigned char>(key[i + 1]);
            // ä ö ü <-> Ä Ö Ü; ß has no single-letter capital here.
            if (d == 0xa4 || d == 0xb6 || d == 0xbc) d = toUpper ? static_cast<unsigned char>(d - 0x20) : d;
            else if (d == 0x84 || d == 0x96 || d == 0x9c) d = toUpper ? d : static_cast<unsigned char>(d + 0x20);
            out += static_cast<char>(c);
            out += static_cast<char>(d);
            ++i;
        } else if (c >= 'a' && c <= 'z' && toUpper) {
            out += static_cast<char>(c - 32);
        } else if (c >= 'A' && c <= 'Z' && !toUpper) {
            out += static_cast<char>(c + 32);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The key in another letter case, never the same bytes.
std::string OtherCase(const std::string& key, Rng& rng) {
    for (;;) {
        std::string out = Recase(key, rng);
        if (out != key) return out;
    }
}

std::string Key(std::size_t id, Rng& rng) {
    std::string k = kWords[rng.Below(kWords.size())] + kWords[rng.Below(kWords.size())];
    if (rng.Percent(30)) k += "_" + kWords[rng.Below(kWords.size())];
    return k + std::to_string(id);
}

// 30 to 60 bytes of text, no commas.
std::string Description(Rng& rng) {
    const std::size_t want = 30 + rng.Below(31);
    std::string d = kText[rng.Below(kText.size())];
    d[0] = static_cast<char>(d[0] >= 'a' && d[0] <= 'z' ? d[0] - 32 : d[0]);
    while (d.size() < want) d += " " + kText[rng.Below(kText.size())];
    if (d.size() > 60) d.resize(60);
    while (!d.empty() && (static_cast<unsigned char>(d.back()) & 0xc0) == 0x80) d.pop_back();  // whole letters
    if (d.size() < 30) d.append(30 - d.size(), '.');
    return d;
}

std::string Value(Rng& rng) {
    switch (rng.Below(4)) {
        case 0: return std::to_string(rng.Below(100000));
        case 1: return kWords[rng.Below(kWords.size())];
        case 2: return rng.Percent(50) ? "ja" : "nein";
        default: return std::to_string(rng.Below(1000)) + "." + std::to_string(rng.Below(100));
    }
}

void Save(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << "\r\n";
    out.flush();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// An update file of n lines: keys in order, a separator about every 100
// lines, 1% of the keys repeated (in other letter case). Adds the distinct
// keys to `keys`; `firstId` numbers them.
std::vector<std::string> UpdateLines(std::size_t n, std::size_t firstId, Rng& rng, std::vector<std::string>& keys) {
    std::vector<std::string> upd;
    upd.reserve(n);
    const std::size_t before = keys.size();
    std::size_t nextSeparator = 80 + rng.Below(41);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == nextSeparator) {
            upd.emplace_back("---");
            nextSeparator = i + 80 + rng.Below(41);
            continue;
        }
        std::string key;
        if (keys.size() > before && rng.Percent(1)) {
            key = Recase(keys[before + rng.Below(keys.size() - before)], rng);  // a repeated key
        } else {
            key = Key(firstId + keys.size() - before, rng);
            keys.push_back(key);
        }
        upd.push_back(key + "," + (rng.Percent(30) ? std::string() : Value(rng)) + "," + Description(rng));
    }
    return upd;
}

// The mixed pair: the data file in another order and partly in other case.
void MixedPair(std::size_t n, Rng& rng, std::vector<std::string>& upd, std::vector<std::string>& datOut) {
    std::vector<std::string> keys;  // distinct keys of the update, in order
    upd = UpdateLines(n, 0, rng, keys);
    std::vector<std::string> dat;
    dat.reserve(n + n / 10);
    for (const auto& k : keys)
        if (rng.Percent(90)) dat.push_back(Recase(k, rng) + "," + Value(rng) + "," + Description(rng));
    for (std::size_t i = 0; i < keys.size() / 12; ++i)  // gone from the update
        dat.push_back("Alt" + Key(n + i, rng) + "," + Value(rng) + "," + Description(rng));
    for (std::size_t i = dat.size(); i > 1; --i) std::swap(dat[i - 1], dat[rng.Below(i)]);
    datOut.clear();
    datOut.reserve(dat.size() + dat.size() / 50);
    for (std::size_t i = 0; i < dat.size(); ++i) {
        if (rng.Percent(1)) datOut.emplace_back("---");
        datOut.push_back(std::move(dat[i]));
    }
}

// The real-life pair: the data file is this tool's output from the previous
// update, with the user's values; the new update keeps that file's lines in
// order but drops 5% of them and brings 10% new ones. With `cased`, every
// data key is in another letter case.
void RealPair(std::size_t n, Rng& rng, bool cased, std::vector<std::string>& upd, std::vector<std::string>& dat) {
    std::vector<std::string> keys;
    const std::vector<std::string> previous = UpdateLines(n - n / 20, 0, rng, keys);
    std::vector<std::string> fresh;
    const std::vector<std::string> added = UpdateLines(n / 10 + 1, keys.size(), rng, fresh);
    std::size_t nextAdded = 0;
    dat.clear();
    upd.clear();
    dat.reserve(previous.size());
    upd.reserve(n + n / 10);
    for (const auto& line : previous) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {  // a separator
            dat.push_back(line);
            upd.push_back(line);
            continue;
        }
        const std::string key = line.substr(0, comma);
        const std::string rest = line.substr(line.find(',', comma + 1));  // ",description"
        const std::string value = rng.Percent(50) ? Value(rng) : line.substr(comma + 1, line.size() - comma - rest.size() - 1);
        std::string written = (cased ? OtherCase(key, rng) : key) + "," + value + rest;
        dat.push_back(std::move(written));
        if (rng.Percent(10) && nextAdded < added.size()) upd.push_back(added[nextAdded++]);
        if (!rng.Percent(5)) upd.push_back(line);
    }
    while (nextAdded < added.size()) upd.push_back(added[nextAdded++]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s N SEED DIR [mixed|real|cased] | %s empty N DIR | %s marks N DIR [plain]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "marks") {
        const std::size_t n = std::strtoull(argv[2], nullptr, 10);
        const bool plain = argc == 5 && std::string(argv[4]) == "plain";
        std::string upd = "k";
        std::string dat = "K";
        for (std::size_t i = 0; i < n; ++i) {
            upd += plain ? "\xc3\xa4" : i % 2 ? "\xcc\x96" : "\xcc\x81";
            dat += plain ? "\xc3\x84" : i % 2 ? "\xcc\x81" : "\xcc\x96";
        }
        Save(std::string(argv[3]) + "/kqz.upd", {upd + ",neu,Beschreibung"});
        Save(std::string(argv[3]) + "/kqz.dat", {dat + ",alt"});
        return 0;
    }
    if (std::string(argv[1]) == "empty") {
        std::vector<std::string> lines(std::strtoull(argv[2], nullptr, 10));
        if (!lines.empty()) lines[0] = "a";
        Save(std::string(argv[3]) + "/kqz.upd", lines);
        Save(std::string(argv[3]) + "/kqz.dat", {"a,1,x"});
        return 0;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    Rng rng(std::strtoull(argv[2], nullptr, 10));
    const std::string dir = argv[3];
    const std::string shape = argc == 5 ? argv[4] : "mixed";

    std::vector<std::string> upd, dat;
    if (shape == "mixed") {
        MixedPair(n, rng, upd, dat);
    } else if (shape == "real" || shape == "cased") {
        RealPair(n, rng, shape == "cased", upd, dat);
    } else {
        std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
        return 2;
    }
    Save(dir + "/kqz.upd", upd);
    Save(dir + "/kqz.dat", dat);
    return 0;
}
