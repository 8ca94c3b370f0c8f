// A read lease on the data file for the length of a run (Linux): the
// kernel refuses it while another process has the file open for writing,
// and tells us when one opens it for writing later.
#pragma once

#include <memory>

class Lease {
public:
    // A lease on the file open (read only) at `fd`. Null, with `held`, while
    // another process has the file open for writing (the read waits for it);
    // null alone where the system gives no lease: another user's file
    // without root, a network file system, leases off.
    static std::unique_ptr<Lease> Take(int fd, bool& held);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Whether another process opened the file for writing since the lease
    // was taken. Such a break lets the lease go at once, so that the other
    // program is not held up.
    bool Broken() const noexcept;

private:
    explicit Lease(int fd) : fd_(fd) {}
    int fd_;
};
