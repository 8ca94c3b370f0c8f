// Another user exchanging two names as fast as it can, for the races of the
// reliability figures (tests/reliability/kqe_figures/races.py).
//
//   kqe_swap_names
//
// Reads lines "FOLDER A B" on standard input: exchanges A and B in FOLDER
// (renameat2 with RENAME_EXCHANGE, in a loop) and, once the loop runs,
// prints "going"; at the next line it stops and prints how many exchanges
// were made since.
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE

long Exchange(int fd, const std::string& a, const std::string& b) {
    return ::syscall(SYS_renameat2, fd, a.c_str(), fd, b.c_str(), kExchange);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string folder, a, b;
        if (!(words >> folder >> a >> b)) return 2;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return 1;
        std::atomic<bool> stop{false}, running{false};
        std::atomic<long> made{0};
        std::thread loop([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (Exchange(fd, a, b) == 0) made.fetch_add(1, std::memory_order_relaxed);
                running.store(true, std::memory_order_relaxed);
            }
        });
        // Only once the loop runs: a busy machine may start it late.
        while (!running.load()) std::this_thread::yield();
        const long before = made.load();
        std::cout << "going" << std::endl;
        std::getline(std::cin, line);
        stop = true;
        loop.join();
        ::close(fd);
        std::cout << made.load() - before << std::endl;
    }
    return 0;
}
