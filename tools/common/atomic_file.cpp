/*
 * Writes new content to a ".tmp" neighbour and renames it over the path only after the stream has
 * been written and closed; on an earlier failure the destructor removes the temporary.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

namespace Varnok::Tools {

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".tmp") {}

AtomicFile::~AtomicFile() {
    if (!committed_) {
        const int saved = errno;  // callers report the errno of the step that failed
        std::remove(temporary_.c_str());
        errno = saved;
    }
}

bool AtomicFile::commit() {
    committed_ = std::rename(temporary_.c_str(), path_.c_str()) == 0;
    return committed_;
}

bool write_atomically(const std::string& path, const std::function<bool(std::ostream&)>& fill) {
    AtomicFile file(path);
    {
        std::ofstream out(file.temporary(), std::ios::binary | std::ios::trunc);
        if (!out || !fill(out))
            return false;
        // Buffered bytes may only now reach the disk, so a full disk can show up here and the
        // stream is tested again.
        out.close();
        if (!out)
            return false;
    }
    return file.commit();
}

bool write_atomically(const std::string& path, const std::string& text) {
    return write_atomically(path, [&](std::ostream& out) { return bool(out << text); });
}

}  // namespace Varnok::Tools
