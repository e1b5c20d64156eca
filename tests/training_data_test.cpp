/*
 * Checks how positions are packed into 32-byte records and how a file keeps those records. Packing
 * is tested by unpacking again and by comparing raw bytes; the file tests write games, then
 * reopen, cut or patch the file and read it back. The counts in the header decide what is valid:
 * records beyond them are ignored by a reader and cut off by a resuming writer, and a file with
 * fewer records than counted is refused by both. Writers sit in inner scopes or temporaries so
 * that they are closed before the file is used again.
 */
#include "training_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "position.h"
#include "support/board.h"
#include "support/random_games.h"
#include "support/training_printers.h"

using namespace Varnok;
using namespace Varnok::Training;

namespace {

using Test::Board;

// The FEN with its en-passant field replaced by "-", which records do not keep.
std::string without_en_passant(const std::string& fen) {
    // getline keeps the space in front of the counters, so the joined text stays evenly spaced: a
    // tail of "w - d6 0 2" becomes "w - - 0 2".
    std::istringstream in(fen);
    std::string board, side, castling, ep, rest;
    in >> board >> side >> castling >> ep;
    std::getline(in, rest);
    return board + " " + side + " " + castling + " -" + rest;
}

// Gives each test a file of its own, named after the process and the test. It is removed
// beforehand too, because DataWriter resumes an existing file and leftovers would raise the
// counts.
class TrainingDataFile : public ::testing::Test {
protected:
    void SetUp() override {
        path = testing::TempDir() + "varnok_training_" + std::to_string(::getpid()) + "_"
               + testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Overwrites bytes of the file at offset.
    void patch(std::size_t offset, const void* bytes, std::size_t size) const {
        // Opening for both input and output keeps the existing contents; opening for output alone
        // would empty the file before the patch.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f.write(static_cast<const char*>(bytes), std::streamsize(size));
    }

    // Builds records that share the start position and differ in score. game(3, 1) has scores 100,
    // 101 and 102 with result 0; tags 2 and 3 give results 1 and -1, and length 0 gives an empty
    // game.
    static std::vector<PackedPosition> game(int length, int tag) {
        std::vector<PackedPosition> records;
        for (int i = 0; i < length; ++i) {
            Board b{std::string(StartFen)};
            records.push_back(pack(b.pos, tag * 100 + i, tag % 3 - 1));
        }
        return records;
    }

    std::string path;
};

TEST(TrainingDataPack, RecordKeepsBoardSideCastlingAndCounters) {
    std::vector<std::string> fens = {
        std::string(StartFen),
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
        "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 3 40",
        "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2",                     // en passant is dropped
        "QQQQQQQQ/QQQQQQQQ/8/8/8/8/qqqqqqqq/K6k w - - 255 300",  // every nibble in use
        "8/8/8/8/8/8/8/K6k b - - 0 1",
    };
    for (const std::string& fen : Varnok::Test::random_game_fens(8, 120, 7, 11))
        fens.push_back(fen);
    for (const std::string& fen : fens) {
        SCOPED_TRACE(fen);
        Board b(fen);
        // A negative score next to a positive result would reveal a lost sign or swapped fields.
        const PackedPosition record = pack(b.pos, -123, 1);
        EXPECT_EQ(to_fen(record), without_en_passant(b.pos.to_fen()));
        const UnpackedPosition u = unpack(record);
        EXPECT_EQ(u.side_to_move, b.pos.side_to_move());
        EXPECT_EQ(u.castling_rights, b.pos.castling_rights());
        // Move 300 with White to move is ply 598, which no longer fits one byte, so both ply bytes
        // are exercised.
        EXPECT_EQ(u.ply, b.pos.game_ply());
        EXPECT_EQ(u.score, -123);
        EXPECT_EQ(u.result, 1);
        for (int s = A1; s <= H8; ++s)
            EXPECT_EQ(u.board[std::size_t(s)], b.pos.piece_on(Square(s))) << s;
    }
}

TEST(TrainingDataPack, FieldsAreClampedIntoTheirBytes) {
    struct Case {
        Value score;
        int result;
        std::string fen;
        int stored_score, stored_result, stored_fifty;
    };
    // Values beyond a field's range stop at its end and do not wrap: a counter of 300 is stored as
    // 255 and a result of 5 as 1. The mate score MateValue - 3 still fits and is kept unchanged.
    const Case cases[] = {
        {MateValue - 3, 1, "8/8/8/8/8/8/8/K6k w - - 0 1", MateValue - 3, 1, 0},
        {40000, 1, "8/8/8/8/8/8/8/K6k w - - 0 1", ScoreLimit, 1, 0},
        {-MateValue, -1, "8/8/8/8/8/8/8/K6k w - - 0 1", -ScoreLimit, -1, 0},
        {0, 0, "8/8/8/8/8/8/8/K6k w - - 300 200", 0, 0, 255},
        {-40000, 5, "8/8/8/8/8/8/8/K6k w - - 99 200", -ScoreLimit, 1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen + " " + std::to_string(c.score));
        Board b(c.fen);
        const PackedPosition record = pack(b.pos, c.score, c.result);
        EXPECT_EQ(record.score, c.stored_score);
        EXPECT_EQ(record.result, c.stored_result);
        EXPECT_EQ(record.fifty_move_counter, c.stored_fifty);
        EXPECT_EQ(record.reserved, 0);
    }
}

TEST(TrainingDataPack, LayoutMatchesTheFileFormat) {
    Board b("4k3/8/8/8/8/8/8/R3K3 b Q - 7 12");
    const PackedPosition record = pack(b.pos, 300, -1);
    unsigned char bytes[RecordSize];
    // The record is compared as it lies in memory, so a change in field order or padding would
    // show here.
    std::memcpy(bytes, &record, RecordSize);
    // Occupied squares are bits counted from a1: 0x11 is a1 and e1, and 0x10 in the eighth byte is
    // e8. Piece codes follow in square order, two per byte: 4 and 6 for the white rook and king,
    // 14 for the black king. Numbers are little-endian, so 300 = 0x012C is 2C 01.
    const unsigned char expected[RecordSize] = {0x11,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0x10,  // a1, e1, e8
                                                0x64,
                                                0x0E,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,  // rook, king (white, low nibble first), black king
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0x2C,
                                                0x01,                     // 300
                                                0xFF,                     // loss
                                                0x01 | (WhiteLong << 1),  // Black to move, white long castling
                                                23,
                                                0,  // ply: move 12, Black
                                                7,
                                                0};
    for (std::size_t i = 0; i < RecordSize; ++i)
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST_F(TrainingDataFile, GamesWrittenAreReadBackAfterReopening) {
    // The empty game adds no records but still counts as a game, so the first writer leaves 3
    // records in 2 games and the second 8 in 3.
    const auto first = game(3, 1), second = game(0, 2), third = game(5, 4);
    {
        DataWriter writer(path);
        writer.append_game(first);
        writer.append_game(second);
    }
    {
        DataWriter writer(path);  // resumes
        EXPECT_EQ(writer.record_count(), 3u);
        EXPECT_EQ(writer.game_count(), 2u);
        writer.append_game(third);
    }
    DataReader reader(path);
    EXPECT_EQ(reader.record_count(), 8u);
    EXPECT_EQ(reader.game_count(), 3u);
    std::vector<PackedPosition> expected = first;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(reader.read_all(), expected);

    std::vector<PackedPosition> window(4);
    // The window has room for four, but only records 6 and 7 are left, so two are filled. Starting
    // exactly at the end gives 0 and is not an error.
    EXPECT_EQ(reader.read(6, window), 2u);
    EXPECT_EQ(window[0], expected[6]);
    EXPECT_EQ(window[1], expected[7]);
    EXPECT_EQ(reader.read(8, window), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), HeaderSize + 8 * RecordSize);
}

TEST_F(TrainingDataFile, ResumeDropsAGameCutOffMidWrite) {
    const auto kept = game(4, 1), lost = game(3, 2), later = game(2, 3);
    {
        DataWriter writer(path);
        writer.append_game(kept);
    }
    // A crash after part of the next game's records, before the counts.
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        // This adds one whole record and 5 bytes of the next. The header still counts 4 records,
        // so even the complete one does not belong to the data.
        f.write(reinterpret_cast<const char*>(lost.data()), std::streamsize(RecordSize + 5));
    }
    EXPECT_EQ(DataReader(path).read_all(), kept);  // readers ignore the tail
    {
        // Opening the writer cuts the tail before anything is appended, so the next game starts
        // directly behind record 4.
        DataWriter writer(path);
        EXPECT_EQ(writer.record_count(), 4u);
        EXPECT_EQ(writer.game_count(), 1u);
        EXPECT_EQ(std::filesystem::file_size(path), HeaderSize + 4 * RecordSize);
        writer.append_game(later);
    }
    std::vector<PackedPosition> expected = kept;
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(DataReader(path).read_all(), expected);
}

TEST_F(TrainingDataFile, ForeignOrDamagedFilesAreRejectedByReaderAndWriter) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<unsigned char> bytes;  // empty: cut the file to `offset` bytes
    };
    const std::uint64_t too_many = 3;
    std::vector<unsigned char> count_bytes(8);
    std::memcpy(count_bytes.data(), &too_many, 8);
    // The offsets are those of the header fields: magic at 0, version at 8, record size at 12 and
    // record count at 16. The file holds two records, so a count of 3 claims one that is not
    // there.
    const Case cases[] = {
        {"wrong magic", 0, {'N', 'O', 'T'}},
        {"version 2", 8, {2, 0, 0, 0}},
        {"record size 40", 12, {40, 0, 0, 0}},
        {"more records counted than present", 16, count_bytes},
        {"cut inside the counted records", HeaderSize + RecordSize + 1, {}},
        {"cut inside the header", 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file damaged in the previous case has to go first, since a writer refuses to open
        // it.
        std::filesystem::remove(path);
        // The temporary writer is destroyed at the end of this statement, so the file is complete
        // and closed before it is damaged.
        DataWriter(path).append_game(game(2, 1));
        if (c.bytes.empty())
            std::filesystem::resize_file(path, c.offset);
        else
            patch(c.offset, c.bytes.data(), c.bytes.size());
        const auto size_before = std::filesystem::file_size(path);
        // The variable needs a name: DataReader(path); as a statement would declare a new variable
        // called path and open nothing.
        EXPECT_THROW(DataReader reader(path), DataError);
        EXPECT_THROW(DataWriter writer(path), DataError);
        EXPECT_EQ(std::filesystem::file_size(path), size_before);  // the writer left it alone
    }
    EXPECT_THROW(DataReader reader(path + ".missing"), DataError);
}

TEST_F(TrainingDataFile, WholeFileIsWrittenThroughATemporaryName) {
    const auto records = game(6, 2);
    // The number of games is passed in, because the records themselves do not mark where a game
    // ends.
    write_file(path, records, 2);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    DataReader reader(path);
    EXPECT_EQ(reader.game_count(), 2u);
    EXPECT_EQ(reader.read_all(), records);
}

}  // namespace
