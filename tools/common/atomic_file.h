// Files the tools write in full or not at all: a reader, or a rerun after a
// crash, finds the old file or the new one, never a part.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace Varnok::Tools {

// A replacement for `path` under construction: it is written to a temporary
// beside the path (same folder, so the rename cannot cross file systems) and
// commit() renames it over the path. A temporary never committed is removed.
class AtomicFile {
   public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }

    // Renames the finished temporary over the path. On failure returns false
    // with errno set; the temporary goes when this object does.
    bool commit();

   private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

// Writes `path` through an AtomicFile with a binary stream that `fill` writes;
// `fill` returns false to give up. False if the temporary cannot be written,
// `fill` gives up or the rename fails: then the old file is untouched.
bool write_atomically(const std::string& path, const std::function<bool(std::ostream&)>& fill);

// The same for a text held whole.
bool write_atomically(const std::string& path, const std::string& text);

}  // namespace Varnok::Tools
