// POSIX file access and ICU key comparison for the framework core.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"

namespace {

// Owns a file descriptor; closes it on scope exit unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links so that a linked data file keeps its link and its
// target is what gets replaced.
std::string ResolveLinks(const std::string& name) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t len = ::readlink(path.c_str(), target.data(), target.size());
        if (len < 0) return path;
        target.resize(static_cast<std::size_t>(len));
        path = (!target.empty() && target[0] == '/') ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string ReadWholeFile(const std::string& fileName) {
    UniqueFd fd(OpenNoIntr(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(fileName);
    // Shared lock: other readers welcome, a writer of ours is refused.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) throw EFOpenError(fileName);

    std::string bytes;
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    HintLargeBuffer(bytes.data(), bytes.capacity());
    std::vector<char> chunk(1 << 16);
    for (;;) {
        // Read straight into the string while its reserved room lasts.
        const std::size_t room = bytes.capacity() - bytes.size();
        if (room > 0) {
            const std::size_t old = bytes.size();
            bytes.resize(bytes.capacity());
            const ssize_t n = ::read(fd.get(), bytes.data() + old, room);
            if (n < 0) {
                bytes.resize(old);
                if (errno == EINTR) continue;
                throw EReadError();
            }
            bytes.resize(old + static_cast<std::size_t>(n));
            if (n == 0) break;
        } else {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EReadError();
            }
            if (n == 0) break;
            bytes.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    // Unlock before closing: a descriptor that close() fails to let go of
    // must not lock out our own writer of the same file.
    (void)::flock(fd.get(), LOCK_UN);
    return bytes;
}

void ReplaceWholeFile(const std::string& fileName, std::string_view bytes) {
    const std::string path = ResolveLinks(fileName);

    struct stat old;
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) throw EFCreateError(fileName);

    // Keep the old file locked against our readers while it is replaced. A
    // file without any write bit counts as read-only, even for root.
    int held = -1;
    if (exists) {
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            throw EFCreateError(fileName);
        held = OpenNoIntr(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (held < 0) throw EFCreateError(fileName);
    }
    UniqueFd holder(held);
    if (exists && ::flock(holder.get(), LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName);

    // A fixed temporary name: a file left by a killed run is taken over.
    const std::string tmp = TempFileNameFor(path);
    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    UniqueFd fd(OpenNoIntr(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) throw EFCreateError(fileName);
    // Another run writing the same file holds its temporary file locked; make
    // sure the file we locked is still the one under that name.
    struct stat mine;
    struct stat named;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 ||
        ::lstat(tmp.c_str(), &named) != 0 || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev)
        throw EFCreateError(fileName);

    bool renamed = false;
    try {
        if (::ftruncate(fd.get(), 0) != 0) throw EFCreateError(fileName);
        if (exists) {
            if (::geteuid() == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid))
                (void)!::fchown(fd.get(), old.st_uid, old.st_gid);  // best effort
            if (::fchmod(fd.get(), old.st_mode & 07777) != 0) throw EFCreateError(fileName);
        }
        WriteAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) throw EWriteError();
        // Renamed while still locked, so no other run can touch it meanwhile.
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw EFCreateError(fileName);
        renamed = true;
        if (::close(fd.release()) != 0) throw EWriteError();
        UniqueFd dir(OpenNoIntr(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw EWriteError();
    } catch (...) {
        if (!renamed) ::unlink(tmp.c_str());
        throw;
    }
}

// ---- keys ------------------------------------------------------------------
namespace {

std::string UserLocaleName() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

bool IsCLocale(const std::string& name) { return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0; }

std::string CharsetOf(const std::string& name) {
    const auto dot = name.find('.');
    if (dot != std::string::npos) {
        const auto at = name.find('@', dot);
        return name.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    }
    if (IsCLocale(name)) return "US-ASCII";
    if (locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), nullptr)) {
        std::string cs = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
        return cs;
    }
    return "US-ASCII";
}

std::string IcuLocaleOf(const std::string& name) {
    if (IsCLocale(name)) return "";  // root collation
    return name.substr(0, name.find_first_of(".@"));
}

class KeyCollator {
public:
    KeyCollator() {
        const std::string name = UserLocaleName();
        UErrorCode err = U_ZERO_ERROR;
        collator_ = ucol_open(IcuLocaleOf(name).c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            collator_ = ucol_open("", &err);
        }
        // Secondary strength: accents count, letter case does not.
        err = U_ZERO_ERROR;
        ucol_setStrength(collator_, UCOL_SECONDARY);
        err = U_ZERO_ERROR;
        converter_ = ucnv_open(CharsetOf(name).c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            converter_ = ucnv_open("US-ASCII", &err);
        }
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        asciiCompatible_ = CheckAsciiCompatible();
        err = U_ZERO_ERROR;
        const std::string charset = ucnv_getName(converter_, &err);
        charset_ = charset == "UTF-8" ? kUtf8 : charset == "ISO-8859-1" ? kLatin1 : kOther;
        SetUpElementKeys();
    }
    ~KeyCollator() {
        if (elements_) ucol_closeElements(elements_);
        ucnv_close(converter_);
        ucol_close(collator_);
    }
    KeyCollator(const KeyCollator&) = delete;
    KeyCollator& operator=(const KeyCollator&) = delete;

    // Decodes from the locale's charset; false if the bytes are not valid text.
    bool Decode(std::string_view bytes, std::vector<UChar>& out) {
        if (asciiCompatible_ && IsAscii(bytes)) {
            out.assign(bytes.begin(), bytes.end());
            return true;
        }
        out.resize(bytes.size() * 2 + 4);
        for (;;) {
            UErrorCode err = U_ZERO_ERROR;
            ucnv_reset(converter_);
            const int32_t n = ucnv_toUChars(converter_, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                            static_cast<int32_t>(bytes.size()), &err);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            if (U_FAILURE(err)) return false;
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
    }

    void AppendSortKey(const std::vector<UChar>& text, std::string& out) {
        const std::size_t base = out.size();
        std::size_t room = text.size() * 4 + 16;
        for (;;) {
            out.resize(base + room);
            const int32_t need = ucol_getSortKey(collator_, text.data(), static_cast<int32_t>(text.size()),
                                                 reinterpret_cast<uint8_t*>(out.data() + base),
                                                 static_cast<int32_t>(room));
            if (static_cast<std::size_t>(need) <= room) {
                out.resize(base + static_cast<std::size_t>(need));
                return;
            }
            room = static_cast<std::size_t>(need);
        }
    }

    // The key of valid text: from collation elements when the settings allow
    // it, else ICU's own sort key.
    void AppendTextKey(const std::vector<UChar>& text, std::string& out) {
        if (elements_) AppendElementKey(text.data(), static_cast<int32_t>(text.size()), out);
        else AppendSortKey(text, out);
    }

    // The same key, built from per-character tables without ICU, for keys
    // made only of characters whose elements never depend on their
    // neighbours. False (out unchanged) for any other key.
    bool AppendQuickKey(std::string_view key, std::string& out) {
        if (!elements_ || !asciiCompatible_) return false;
        const std::size_t base = out.size();
        // Room for the longest outcome, cut back at the end.
        out.resize(base + 1 + key.size() * QuickChar::kMaxPrimaries + 4);
        seconds_.resize(key.size() * QuickChar::kMaxSeconds);
        char* prim = out.data() + base;
        *prim++ = 'T';
        char* sec = seconds_.data();
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = p + key.size();
        while (p < end) {
            unsigned c = *p++;
            if (c >= 0x80) {
                if (charset_ == kUtf8 && (c == 0xc2 || c == 0xc3) && p < end && (*p & 0xc0) == 0x80)
                    c = ((c & 0x1f) << 6) | (*p++ & 0x3f);
                else if (charset_ != kLatin1) c = kNotQuick;
            }
            if (c == kNotQuick || !quick_[c].ok) {
                out.resize(base);
                return false;
            }
            const QuickChar& q = quick_[c];
            std::memcpy(prim, q.primaries, QuickChar::kMaxPrimaries);  // fixed size: cheaper than exact
            prim += q.primaryBytes;
            std::memcpy(sec, q.seconds, QuickChar::kMaxSeconds);
            sec += q.secondBytes;
        }
        std::memset(prim, 0, 4);
        prim += 4;
        const std::size_t secondBytes = static_cast<std::size_t>(sec - seconds_.data());
        out.resize(static_cast<std::size_t>(prim - out.data()));
        out.append(seconds_.data(), secondBytes);
        return true;
    }

    bool Equal(const std::vector<UChar>& a, const std::vector<UChar>& b) {
        return ucol_strcoll(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size())) == UCOL_EQUAL;
    }

private:
    static bool IsAscii(std::string_view s) {
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        return true;
    }
    bool CheckAsciiCompatible() {
        std::string all;
        for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
        std::vector<UChar> out(512);
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(converter_, out.data(), static_cast<int32_t>(out.size()), all.data(),
                                        static_cast<int32_t>(all.size()), &err);
        if (U_FAILURE(err) || n != 0x7f) return false;
        for (int c = 1; c < 0x80; ++c)
            if (out[static_cast<std::size_t>(c - 1)] != c) return false;
        return true;
    }

    // Keys from the collation elements: the non-zero primary weights, four
    // bytes each, four zero bytes, then the non-zero secondary weights, two
    // bytes each. Two texts compare equal at secondary strength exactly when
    // both lists match, as long as no element is shifted to a later level and
    // no case level exists; with other settings ICU's sort key is used.
    void SetUpElementKeys() {
        UErrorCode err = U_ZERO_ERROR;
        const bool plain = ucol_getAttribute(collator_, UCOL_ALTERNATE_HANDLING, &err) == UCOL_NON_IGNORABLE &&
                           ucol_getAttribute(collator_, UCOL_CASE_LEVEL, &err) == UCOL_OFF &&
                           ucol_getStrength(collator_) == UCOL_SECONDARY;
        const bool numeric = ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON;
        if (!plain || U_FAILURE(err)) return;
        const UChar none = 0;
        elements_ = ucol_openElements(collator_, &none, 0, &err);
        if (U_FAILURE(err)) {
            elements_ = nullptr;
            return;
        }

        // A character qualifies for the tables when it starts with combining
        // class 0 (so any string of such characters is in FCD form and ICU
        // does not reorder across them) and, with numeric collation, is no
        // digit. A contraction or prefix made only of table characters could
        // then still match: one of its characters (a non-letter if it has
        // one, such as the dot of "l·") is left out of the tables.
        bool excluded[kQuick] = {};
        USet* contractions = uset_openEmpty();
        ucol_getContractionsAndExpansions(collator_, contractions, nullptr, true, &err);
        if (U_FAILURE(err)) {
            uset_close(contractions);
            return;  // no tables: every key goes through the elements
        }
        for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
            UChar32 first = 0;
            UChar32 last = 0;
            UChar str[64];
            UErrorCode itemErr = U_ZERO_ERROR;
            const int32_t len = uset_getItem(contractions, i, &first, &last, str, 64, &itemErr);
            if (len == 0) {
                for (UChar32 c = first; c <= last && c < kQuick; ++c) excluded[c] = true;
            } else if (U_FAILURE(itemErr)) {
                std::fill(std::begin(excluded), std::end(excluded), true);  // too long to read: trust nothing
            } else if (std::all_of(str, str + len, [](UChar u) { return u < kQuick; })) {
                int32_t pick = len - 1;
                for (int32_t k = 0; k < len; ++k)
                    if (!u_isalnum(str[k])) pick = k;
                excluded[str[pick]] = true;
            }
        }
        uset_close(contractions);

        for (UChar32 c = 0; c < kQuick; ++c) {
            if (excluded[c] || u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
                (numeric && u_charType(c) == U_DECIMAL_DIGIT_NUMBER))
                continue;
            const UChar text = static_cast<UChar>(c);
            std::string key;
            AppendElementKey(&text, 1, key);
            // Primaries are whole four-byte words up to the zero word.
            std::size_t sep = 0;
            while (key.compare(sep, 4, std::string(4, '\0')) != 0) sep += 4;
            const std::size_t secondBytes = key.size() - sep - 4;
            if (sep > QuickChar::kMaxPrimaries || secondBytes > QuickChar::kMaxSeconds) continue;
            QuickChar& q = quick_[c];
            q.ok = true;
            q.primaryBytes = static_cast<unsigned char>(sep);
            q.secondBytes = static_cast<unsigned char>(secondBytes);
            std::memcpy(q.primaries, key.data(), sep);
            std::memcpy(q.seconds, key.data() + sep + 4, secondBytes);
        }
    }

    void AppendElementKey(const UChar* text, int32_t length, std::string& out) {
        UErrorCode err = U_ZERO_ERROR;
        ucol_setText(elements_, text, length, &err);
        seconds_.clear();
        // ICU hands out each element as one or two 32-bit halves: primary high
        // bits, secondary and tertiary high bytes; then, flagged 0xc0, the
        // primary's low bits, the secondary's low byte and tertiary bits.
        uint32_t p = 0;
        uint32_t s = 0;
        bool pending = false;
        const auto flush = [&] {
            if (!pending) return;
            if (p != 0) {
                const char b[4] = {static_cast<char>(p >> 24), static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                                   static_cast<char>(p)};
                out.append(b, 4);
            }
            if (s != 0) {
                const char b[2] = {static_cast<char>(s >> 8), static_cast<char>(s)};
                seconds_.append(b, 2);
            }
            pending = false;
        };
        for (;;) {
            const int32_t order = ucol_next(elements_, &err);
            if (order == UCOL_NULLORDER || U_FAILURE(err)) break;
            const auto half = static_cast<uint32_t>(order);
            if ((half & 0xc0) == 0xc0 && pending) {
                p |= half >> 16;
                s |= (half >> 8) & 0xff;
                continue;
            }
            flush();
            p = half & 0xffff0000u;
            s = half & 0xff00u;
            pending = true;
        }
        flush();
        out.append(4, '\0');
        out.append(seconds_);
    }

    static constexpr int kQuick = 0x100;  // the tables cover U+0000..U+00FF
    static constexpr unsigned kNotQuick = kQuick;
    struct QuickChar {
        static constexpr std::size_t kMaxPrimaries = 16;
        static constexpr std::size_t kMaxSeconds = 8;
        bool ok = false;
        unsigned char primaryBytes = 0;
        unsigned char secondBytes = 0;
        char primaries[kMaxPrimaries] = {};
        char seconds[kMaxSeconds] = {};
    };

    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
    bool asciiCompatible_ = false;
    enum { kUtf8, kLatin1, kOther } charset_ = kOther;
    UCollationElements* elements_ = nullptr;
    QuickChar quick_[kQuick];
    std::string seconds_;
};

KeyCollator& Collator() {
    static KeyCollator instance;
    return instance;
}

}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    std::vector<UChar> ua;
    std::vector<UChar> ub;
    const bool va = Collator().Decode(a, ua);
    const bool vb = Collator().Decode(b, ub);
    if (!va || !vb) return a == b;  // not text: only the very same bytes match
    return Collator().Equal(ua, ub);
}

void AppendKeySortKey(std::string_view key, std::string& out) {
    static thread_local std::vector<UChar> text;
    if (Collator().AppendQuickKey(key, out)) return;
    if (Collator().Decode(key, text)) {
        out += 'T';
        Collator().AppendTextKey(text, out);
    } else {
        out += 'B';
        out.append(key);
    }
}

std::string KeySortKey(std::string_view key) {
    std::string out;
    AppendKeySortKey(key, out);
    return out;
}

// ---- memory ------------------------------------------------------------------
void HintLargeBuffer(const void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (size < 2 * kHuge) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// ---- process -----------------------------------------------------------------
std::string ExecutableFileName() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

void WriteStdErr(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}
