// The program with one of its file calls failing, for the reliability
// figures under Wine. Linked with the program's own main:
//
//   KQE_FAULT=CALL:FILE:N[+]:ERROR kqe_faults.exe
//
// makes the Nth call of kind CALL (create, read, write, flush, set time,
// set attributes, rename, delete, close) on FILE fail with the Windows
// error number ERROR, and with "+" every one after it too. Without
// KQE_FAULT it is the program as shipped.
#include <cstdlib>
#include <string>

#include "tests/FailingFileCalls_win32.h"

namespace {

std::string call, file;

// Set up before main runs, once the table of calls stands.
const bool armed = [] {
    const char* asked = std::getenv("KQE_FAULT");
    if (!asked) return false;
    const std::string s = asked;
    const auto a = s.find(':'), b = s.find(':', a + 1), c = s.find(':', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) std::abort();
    call = s.substr(0, a);
    file = s.substr(a + 1, b - a - 1);
    const std::string nth = s.substr(b + 1, c - b - 1);
    const failing::Fault fault{call.c_str(), file.c_str(), std::atoi(nth.c_str()), nth.ends_with('+'),
                               static_cast<DWORD>(std::strtoul(s.c_str() + c + 1, nullptr, 10))};
    static const failing::Injected injected(fault);
    return true;
}();

}  // namespace
