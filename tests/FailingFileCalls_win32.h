// Failing file calls for the Windows builds' tests: the table of calls
// (Calls_win32.h) with every call that can fail replaced by one that
// fails as told and otherwise makes the real call.
#pragma once

#include <string>

#include "framework/files/Calls_win32.h"

namespace failing {

// The failure injected: the `nth` call of this kind on this file fails with
// `error`, and every one after it too where `lasting`.
struct Fault {
    const char* call;
    const char* file;
    int nth;
    bool lasting;
    DWORD error;
};
inline Fault fault;
inline int seen = 0;

inline std::string LastPart(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

inline std::string NameOf(HANDLE h) {
    char path[MAX_PATH * 2];
    const DWORD n = ::GetFinalPathNameByHandleA(h, path, sizeof path, FILE_NAME_NORMALIZED);
    return n > 0 && n < sizeof path ? LastPart(path) : std::string();
}

inline bool Fails(const char* call, const std::string& name) {
    if (std::string(call) != fault.call || LastPart(name) != fault.file) return false;
    ++seen;
    if (seen < fault.nth || (seen > fault.nth && !fault.lasting)) return false;
    ::SetLastError(fault.error);
    return true;
}

inline HANDLE WINAPI Create(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how, DWORD flags,
                     HANDLE like) {
    return Fails("create", name) ? INVALID_HANDLE_VALUE : ::CreateFileA(name, access, share, sa, how, flags, like);
}
inline BOOL WINAPI Read(HANDLE h, LPVOID to, DWORD n, LPDWORD got, LPOVERLAPPED at) {
    return !Fails("read", NameOf(h)) && ::ReadFile(h, to, n, got, at);
}
inline BOOL WINAPI Write(HANDLE h, LPCVOID from, DWORD n, LPDWORD done, LPOVERLAPPED at) {
    return !Fails("write", NameOf(h)) && ::WriteFile(h, from, n, done, at);
}
inline BOOL WINAPI Flush(HANDLE h) { return !Fails("flush", NameOf(h)) && ::FlushFileBuffers(h); }
inline BOOL WINAPI SetTime(HANDLE h, const FILETIME* created, const FILETIME* accessed, const FILETIME* written) {
    return !Fails("set time", NameOf(h)) && ::SetFileTime(h, created, accessed, written);
}
inline BOOL WINAPI SetAttributes(LPCSTR name, DWORD attributes) {
    return !Fails("set attributes", name) && ::SetFileAttributesA(name, attributes);
}
inline BOOL WINAPI Move(LPCSTR from, LPCSTR to, DWORD flags) {
    return !Fails("rename", from) && ::MoveFileExA(from, to, flags);
}
inline BOOL WINAPI Delete(LPCSTR name) { return !Fails("delete", name) && ::DeleteFileA(name); }
// A close that fails has still let go of the handle.
inline BOOL WINAPI Close(HANDLE h) {
    const bool fails = Fails("close", NameOf(h));
    const DWORD error = ::GetLastError();
    const BOOL closed = ::CloseHandle(h);
    ::SetLastError(error);
    return !fails && closed;
}

class Injected {
public:
    explicit Injected(const Fault& f) {
        fault = f;
        seen = 0;
        fileCalls.createFile = Create;
        fileCalls.readFile = Read;
        fileCalls.writeFile = Write;
        fileCalls.flushFileBuffers = Flush;
        fileCalls.setFileTime = SetTime;
        fileCalls.setFileAttributes = SetAttributes;
        fileCalls.moveFileEx = Move;
        fileCalls.deleteFile = Delete;
        fileCalls.closeHandle = Close;
    }
    ~Injected() { fileCalls = FileCalls{}; }
    Injected(const Injected&) = delete;
    Injected& operator=(const Injected&) = delete;
};

}  // namespace failing
