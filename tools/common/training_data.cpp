/*
 * Packs chess positions into 32-byte records and moves those records between memory and data
 * files, with a FEN rendering for people. Appending and reading both pass through read_header, so
 * a file is checked before its counts are used. File access is by explicit offset, and the
 * header's counts decide which records exist: the writer puts the records down first and raises
 * the counts afterwards. Failed opens, reads and writes are thrown as DataError with the path in
 * front. Whole-file output bypasses the append path and fills a temporary file that takes the
 * final name at the end.
 */
#include "training_data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "bitboard.h"
#include "position.h"

namespace Varnok::Training {

// Records are copied to and from the file as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// Goes to disk as raw bytes, so the order and size of these fields are the file format; 8+4+4+8+8
// bytes leave no padding.
struct Header {
    std::array<char, 8> magic;
    std::uint32_t version;
    std::uint32_t record_size;
    std::uint64_t record_count;
    std::uint64_t game_count;
};

static_assert(sizeof(Header) == HeaderSize);

// Byte 16. An append rewrites from here to the end of the header, so game_count must stay directly
// behind record_count.
constexpr off_t CountsOffset = offsetof(Header, record_count);

[[noreturn]] void fail(const std::string& path, const std::string& what) { throw DataError(path + ": " + what); }

// Reads errno, so call it before anything else can overwrite the value of the failed call.
[[noreturn]] void fail_errno(const std::string& path, const std::string& what) {
    fail(path, what + " (" + std::strerror(errno) + ")");
}

void write_fully(int fd, const void* data, std::size_t size, off_t offset, const std::string& path) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may take fewer bytes than offered, so pointer, size and offset advance together
        // until nothing is left.
        const ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_errno(path, "write failed");
        }
        bytes += n;
        size -= std::size_t(n);
        offset += n;
    }
}

// Returns less than size only when the file ends first; whether that is an error is left to the
// caller.
std::size_t read_fully(int fd, void* data, std::size_t size, off_t offset, const std::string& path) {
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_errno(path, "read failed");
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

Header fresh_header(std::uint64_t record_count, std::uint64_t game_count) {
    return {FileMagic, FormatVersion, std::uint32_t(RecordSize), record_count, game_count};
}

// Checks the header and that every counted record is present.
Header read_header(int fd, const std::string& path) {
    Header h;
    // A short read is refused before any field of the uninitialised header is looked at. Having 32
    // bytes here also keeps the size subtraction below from wrapping.
    if (read_fully(fd, &h, sizeof h, 0, path) != sizeof h)
        fail(path, "too short for a training data header");
    if (h.magic != FileMagic)
        fail(path, "not a training data file");
    if (h.version != FormatVersion)
        fail(path,
             "training data version " + std::to_string(h.version) + ", expected " + std::to_string(FormatVersion));
    if (h.record_size != RecordSize)
        fail(path, "record size " + std::to_string(h.record_size) + ", expected " + std::to_string(RecordSize));
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail_errno(path, "cannot stat");
    // Dividing the file size, not multiplying the count, keeps an absurd count from overflowing. A
    // 100-byte file holds (100 - 32) / 32 = 2 records, so a count of 3 is refused, while the 4
    // spare bytes are tolerated.
    if (h.record_count > (std::uint64_t(st.st_size) - HeaderSize) / RecordSize)
        fail(path, "truncated: " + std::to_string(h.record_count) + " records counted, "
                       + std::to_string((std::uint64_t(st.st_size) - HeaderSize) / RecordSize) + " present");
    return h;
}

std::string castling_text(int rights) {
    std::string text;
    for (auto [right, letter] : {std::pair{WhiteShort, 'K'}, {WhiteLong, 'Q'}, {BlackShort, 'k'}, {BlackLong, 'q'}})
        if (rights & right)
            text += letter;
    return text.empty() ? "-" : text;
}

}  // namespace

PackedPosition pack(const Position& pos, Value score, int result) {
    // Zeroing clears the reserved byte and the unused nibbles, so equal positions compare equal,
    // and the |= below has clean bytes to work on.
    PackedPosition record{};
    Bitboard occupied = pos.pieces();
    record.occupied = occupied;
    int index = 0;
    while (occupied) {
        const Square s = pop_lsb(occupied);
        // The n-th occupied square, counted from the lowest, owns the n-th nibble; unpack must
        // walk the squares in the same order. Index 5 goes to byte 2, shifted by 4 into the high
        // half.
        record.pieces[std::size_t(index / 2)] |= std::uint8_t(pos.piece_on(s) << (4 * (index % 2)));
        ++index;
    }
    // Clamp before narrowing: a score beyond 16 bits would otherwise wrap, possibly to the other
    // sign.
    record.score = std::int16_t(std::clamp(score, -ScoreLimit, ScoreLimit));
    record.result = std::int8_t(std::clamp(result, -1, 1));
    // Black to move with all four rights gives 1 | (15 << 1) = 31.
    record.flags = std::uint8_t((pos.side_to_move() == Black ? BlackToMoveFlag : 0)
                                | (pos.castling_rights() << CastlingFlagShift));
    record.ply = std::uint16_t(std::clamp(pos.game_ply(), 0, 0xFFFF));
    record.fifty_move_counter = std::uint8_t(std::clamp(pos.halfmove_clock(), 0, 255));
    return record;
}

UnpackedPosition unpack(const PackedPosition& record) {
    UnpackedPosition u{};
    u.board.fill(NoPiece);
    Bitboard occupied = record.occupied;
    int index = 0;
    // At most 32 pieces fit the nibbles; a corrupt record with more stops there.
    while (occupied && index < 32) {
        const Square s = pop_lsb(occupied);
        u.board[s] = Piece((record.pieces[std::size_t(index / 2)] >> (4 * (index % 2))) & 0xF);
        ++index;
    }
    u.side_to_move = (record.flags & BlackToMoveFlag) ? Black : White;
    u.castling_rights = (record.flags >> CastlingFlagShift) & AnyCastling;
    u.score = record.score;
    u.result = record.result;
    u.ply = record.ply;
    u.fifty_move_counter = record.fifty_move_counter;
    return u;
}

std::string to_fen(const PackedPosition& record) {
    const UnpackedPosition u = unpack(record);
    std::string fen;
    for (int r = Rank8; r >= Rank1; --r) {
        int gap = 0;
        for (int f = FileA; f <= FileH; ++f) {
            const Piece pc = u.board[make_square(File(f), Rank(r))];
            if (pc == NoPiece) {
                ++gap;
                continue;
            }
            if (gap)
                fen += char('0' + gap);
            gap = 0;
            fen += PieceChars[std::size_t(pc)];
        }
        // Empty squares at the end of a rank have no piece after them to flush the count.
        if (gap)
            fen += char('0' + gap);
        if (r > Rank1)
            fen += '/';
    }
    // A FEN move number counts full moves from 1; ply 0 is White's first move.
    fen += u.side_to_move == White ? " w " : " b ";
    // Ply 4 and ply 5 both give 1 + 2 = move 3, White's and Black's half of it.
    fen += castling_text(u.castling_rights) + " - " + std::to_string(u.fifty_move_counter) + " "
           + std::to_string(1 + u.ply / 2);
    return fen;
}

// ---------------------------------------------------------------- writer

DataWriter::DataWriter(const std::string& file_path) : path(file_path) {
    // Opened for reading too, because an existing header has to be checked; without O_TRUNC the
    // earlier games survive.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail_errno(path, "cannot open for writing");
    try {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            fail_errno(path, "cannot stat");
        // Covers a file just created as well as one left empty before its header was written.
        if (st.st_size == 0) {
            const Header h = fresh_header(0, 0);
            write_fully(fd, &h, sizeof h, 0, path);
        } else {
            const Header h = read_header(fd, path);
            records = h.record_count;
            games = h.game_count;
            // With 3 counted records the file is cut to 32 + 96 = 128 bytes, exactly where the
            // next game goes.
            if (::ftruncate(fd, off_t(HeaderSize + records * RecordSize)) != 0)
                fail_errno(path, "cannot truncate the unfinished game");
        }
    } catch (...) {
        ::close(fd);
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here.
        throw;
    }
}

DataWriter::~DataWriter() {
    if (fd >= 0)
        ::close(fd);
}

void DataWriter::append_game(std::span<const PackedPosition> game) {
    // If this throws, the counts are untouched and the next append starts at the same offset.
    write_fully(fd, game.data(), game.size_bytes(), off_t(HeaderSize + records * RecordSize), path);
    records += game.size();
    ++games;
    // Must come last: until the new counts land, the header still describes the earlier games
    // only.
    write_counts();
}

void DataWriter::write_counts() {
    const std::uint64_t counts[2] = {records, games};
    write_fully(fd, counts, sizeof counts, CountsOffset, path);
}

// ---------------------------------------------------------------- reader

DataReader::DataReader(const std::string& file_path) : path(file_path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail_errno(path, "cannot open");
    try {
        const Header h = read_header(fd, path);
        records = h.record_count;
        games = h.game_count;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

DataReader::~DataReader() {
    if (fd >= 0)
        ::close(fd);
}

std::size_t DataReader::read(std::uint64_t first, std::span<PackedPosition> out) const {
    if (first >= records)
        return 0;
    // The check above keeps this subtraction from wrapping.
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(out.size(), records - first));
    const std::size_t bytes =
        read_fully(fd, out.data(), wanted * RecordSize, off_t(HeaderSize + first * RecordSize), path);
    // These records were present when the file was opened, so a short read means it was cut since.
    if (bytes != wanted * RecordSize)
        fail(path, "shrank while being read");
    return wanted;
}

std::vector<PackedPosition> DataReader::read_all() const {
    std::vector<PackedPosition> all(records);
    read(0, all);
    return all;
}

// ---------------------------------------------------------------- whole files

void write_file(const std::string& file_path, std::span<const PackedPosition> records, std::uint64_t game_count) {
    Tools::AtomicFile file(file_path);
    const std::string& temporary = file.temporary();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail_errno(temporary, "cannot create");
    try {
        const Header h = fresh_header(records.size(), game_count);
        write_fully(fd, &h, sizeof h, 0, temporary);
        write_fully(fd, records.data(), records.size_bytes(), HeaderSize, temporary);
        // Synced before the rename, so the final name is not given to data that has yet to reach
        // the disk.
        if (::fsync(fd) != 0)
            fail_errno(temporary, "cannot sync");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // Any exception above skips the commit.
    if (!file.commit())
        fail_errno(file_path, "cannot rename the finished file into place");
}

}  // namespace Varnok::Training
