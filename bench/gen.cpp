// Writes a realistic kqz.upd / kqz.dat pair into a folder, the same bytes for
// the same size and seed on every machine.
//
//   kqe_bench_gen N SEED DIR
//
// kqz.upd: N lines "key,default,description" with a "---" line about every
// 100 lines and some keys repeated (in other letter case). Keys are CamelCase
// German words with umlauts in UTF-8. kqz.dat: what an earlier run left, about
// 90% of the keys in another order and letter case with the user's values,
// plus keys the update no longer has.
//
//   kqe_bench_gen empty N DIR
//
// kqz.upd: N empty lines (the least memory a line can take); kqz.dat: one.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s N SEED DIR | %s empty N DIR\n", argv[0], argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "empty") {
        Save(std::string(argv[3]) + "/kqz.upd", std::vector<std::string>(std::strtoull(argv[2], nullptr, 10)));
        Save(std::string(argv[3]) + "/kqz.dat", {"a,1,x"});
        return 0;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    Rng rng(std::strtoull(argv[2], nullptr, 10));
    const std::string dir = argv[3];

    std::vector<std::string> keys;  // distinct keys of the update, in order
    std::vector<std::string> upd;
    upd.reserve(n);
    std::size_t nextSeparator = 80 + rng.Below(41);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == nextSeparator) {
            upd.emplace_back("---");
            nextSeparator = i + 80 + rng.Below(41);
            continue;
        }
        std::string key;
        if (!keys.empty() && rng.Percent(1)) {
            key = Recase(keys[rng.Below(keys.size())], rng);  // a repeated key
        } else {
            key = Key(keys.size(), rng);
            keys.push_back(key);
        }
        upd.push_back(key + "," + (rng.Percent(30) ? std::string() : Value(rng)) + "," + Description(rng));
    }

    std::vector<std::string> dat;
    dat.reserve(n + n / 10);
    for (const auto& k : keys)
        if (rng.Percent(90)) dat.push_back(Recase(k, rng) + "," + Value(rng) + "," + Description(rng));
    for (std::size_t i = 0; i < keys.size() / 12; ++i)  // gone from the update
        dat.push_back("Alt" + Key(n + i, rng) + "," + Value(rng) + "," + Description(rng));
    for (std::size_t i = dat.size(); i > 1; --i) std::swap(dat[i - 1], dat[rng.Below(i)]);
    std::vector<std::string> withSeparators;
    withSeparators.reserve(dat.size() + dat.size() / 50);
    for (std::size_t i = 0; i < dat.size(); ++i) {
        if (rng.Percent(1)) withSeparators.emplace_back("---");
        withSeparators.push_back(std::move(dat[i]));
    }

    Save(dir + "/kqz.upd", upd);
    Save(dir + "/kqz.dat", withSeparators);
    return 0;
}
