// Another Windows process that holds a file open, as an editor, a virus
// scanner or a sync client might.
//
//   kqe_hold_file [--share-read] FILE [MS [TRIGGER]]
//
// Opens FILE for reading with share mode 0 (with --share-read: others may
// read it too, nothing else) and prints "ready". With MS it lets go MS
// milliseconds after TRIGGER exists (at once without TRIGGER) and says
// whether TRIGGER was still there then; otherwise it holds on. Exits when
// standard input ends, or after a minute at most.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Wide(const char* s) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

DWORD WINAPI DrainInput(void*) {
    char buf[256];
    DWORD got = 0;
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    DWORD share = 0;
    if (argc >= 2 && std::string(argv[1]) == "--share-read") {
        share = FILE_SHARE_READ;
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: kqe_hold_file [--share-read] FILE [MS [TRIGGER]]\n");
        return 2;
    }
    HANDLE h = ::CreateFileW(Wide(argv[1]).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: error %lu\n", argv[1], ::GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const HANDLE drained = ::CreateThread(nullptr, 0, DrainInput, nullptr, 0, nullptr);
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    if (argc >= 3) {
        if (argc >= 4) {
            const std::wstring trigger = Wide(argv[3]);
            while (::GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES &&
                   ::GetTickCount64() < deadline)
                ::Sleep(2);
        }
        ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        // Still there means the other side is waiting for us to let go.
        const bool waiting = argc >= 4 && ::GetFileAttributesW(Wide(argv[3]).c_str()) != INVALID_FILE_ATTRIBUTES;
        ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        std::printf("let go%s\n", waiting ? ", trigger still there" : "");
        std::fflush(stdout);
    }
    const ULONGLONG now = ::GetTickCount64();
    ::WaitForSingleObject(drained, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return 0;
}
