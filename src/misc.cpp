#include "misc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(__EMSCRIPTEN__)
#include <algorithm>
#include <atomic>
#endif

namespace Varnok {

TimePoint now() {
    using namespace std::chrono;
    const TimePoint t = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#if defined(__EMSCRIPTEN__)
    // Every Web Worker has its own clock, corrected to the main thread's only
    // to about a millisecond: a search thread could see a time before the
    // "go" that started it. No thread gets a time below one already given out.
    static std::atomic<TimePoint> latest{0};
    TimePoint seen = latest.load(std::memory_order_relaxed);
    while (seen < t && !latest.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
    }
    return std::max(t, seen);
#else
    return t;
#endif
}

RegularFile::RegularFile(const std::string& path) {
    // O_NONBLOCK only for the open itself: a FIFO without a writer would
    // otherwise wait here. Reads of a regular file ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        missing_ = errno == ENOENT || errno == ENOTDIR;
        error_ = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = std::uint64_t(st.st_size);
}

RegularFile::~RegularFile() {
    if (fd_ != -1)
        ::close(fd_);
}

}  // namespace Varnok
