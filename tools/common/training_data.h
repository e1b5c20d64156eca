#pragma once

// The training data file shared by the data generator and the trainer.
//
// A 32-byte header (magic "VARNOKTD", u32 version, u32 record size, u64 record
// count, u64 game count) is followed by 32-byte records, one per position, all
// little-endian without padding. A record holds the occupied squares, the
// piece codes of those squares (two per byte, low nibble first, in ascending
// square order), the search score from the side to move's view, the game
// result from the same view, the side to move and castling rights, the game
// ply and the fifty-move counter.
//
// Records are appended a whole game at a time and the two counts rewritten
// after each game, so the counts always describe complete games: bytes past
// header + count x 32 belong to a game cut off mid-write, and the writer
// truncates them when it reopens the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "types.h"

namespace Varnok {
class Position;
}

namespace Varnok::Training {

inline constexpr std::array<char, 8> FileMagic = {'V', 'A', 'R', 'N', 'O', 'K', 'T', 'D'};
inline constexpr std::uint32_t FormatVersion = 1;
inline constexpr std::size_t HeaderSize = 32;
inline constexpr std::size_t RecordSize = 32;
// Mate scores are clamped into the i16 field; the trainer filters them.
inline constexpr Value ScoreLimit = 32000;

// Flags byte: bit 0 Black to move, bits 1..4 the castling rights.
inline constexpr std::uint8_t BlackToMoveFlag = 1;
inline constexpr int CastlingFlagShift = 1;

struct PackedPosition {
    std::uint64_t occupied;
    std::array<std::uint8_t, 16> pieces;
    std::int16_t score;
    std::int8_t result;  // +1 win, 0 draw, -1 loss for the side to move
    std::uint8_t flags;
    std::uint16_t ply;
    std::uint8_t fifty_move_counter;
    std::uint8_t reserved;

    bool operator==(const PackedPosition&) const = default;
};

static_assert(sizeof(PackedPosition) == RecordSize);

// The board of a record, enough to set up a position or list its features.
struct UnpackedPosition {
    std::array<Piece, SquareCount> board;
    Color side_to_move;
    int castling_rights;  // CastlingRight bits
    Value score;
    int result;
    int ply;
    int fifty_move_counter;
};

PackedPosition pack(const Position& pos, Value score, int result);
UnpackedPosition unpack(const PackedPosition& record);

// A FEN of the record (no en-passant square: it is not stored; castling in
// standard-chess letters).
std::string to_fen(const PackedPosition& record);

// Raised for unreadable, foreign, unknown-version or truncated files.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends whole games to a file, creating it when missing. An existing file
// must carry our header; anything past its record count (a game cut off by a
// crash) is truncated, so a resumed run continues after the last finished game.
class DataWriter {
public:
    explicit DataWriter(const std::string& path);
    ~DataWriter();
    DataWriter(const DataWriter&) = delete;
    DataWriter& operator=(const DataWriter&) = delete;

    // Writes the records, then the new counts. A game without records still
    // counts as a game, so resuming skips it too.
    void append_game(std::span<const PackedPosition> records);

    std::uint64_t record_count() const { return records; }
    std::uint64_t game_count() const { return games; }

private:
    void write_counts();

    std::string path;
    int fd = -1;
    std::uint64_t records = 0;
    std::uint64_t games = 0;
};

// Reads the records of a finished or growing file; it sees the complete games
// that the header counted when the file was opened.
class DataReader {
public:
    explicit DataReader(const std::string& path);
    ~DataReader();
    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

    std::uint64_t record_count() const { return records; }
    std::uint64_t game_count() const { return games; }

    // Reads up to out.size() records starting at record index first; returns
    // how many were read (fewer only at the end of the counted records).
    std::size_t read(std::uint64_t first, std::span<PackedPosition> out) const;
    std::vector<PackedPosition> read_all() const;

private:
    std::string path;
    int fd = -1;
    std::uint64_t records = 0;
    std::uint64_t games = 0;
};

// Writes a complete file at once (temporary file, then rename).
void write_file(const std::string& path, std::span<const PackedPosition> records, std::uint64_t game_count);

}  // namespace Varnok::Training
