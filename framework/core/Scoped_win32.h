// One owner for Win32 handles of every kind, by scope.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// One owner for every kind of handle; Traits says what "none" is and how
// the handle is given back.
template <class Traits>
class Scoped {
public:
    using Handle = typename Traits::Handle;
    explicit Scoped(Handle h = Traits::None()) noexcept : h_(h) {}
    ~Scoped() { reset(); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Handle get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != nullptr && h_ != Traits::None(); }
    Handle release() noexcept {
        const Handle h = h_;
        h_ = Traits::None();
        return h;
    }
    void reset(Handle h = Traits::None()) noexcept {
        if (valid()) Traits::Close(h_);
        h_ = h;
    }

private:
    Handle h_;
};
