#pragma once

// The tablebase registry and the records a parsed table file fills.
//
// One TablebaseEntry per material combination and file kind. The entries of
// both kinds live in segmented lists (they never move once added), and a
// Robin Hood hash of 4096 + 1 buckets maps a material key to the pair of
// entries; the last bucket is never written, so every look-up ends at an empty
// bucket. A file is mapped and parsed on the first probe that needs it; the
// `ready` flag is published with release ordering once the entry is complete.
//
// Every pointer of a CompressedTable points into the mapping; only the
// Huffman code bases and the symbol lengths are copied out of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "types.h"

namespace Varnok {

class Position;

namespace Tablebases {

enum TableKind : int { WinDrawLoss, DistanceToZero, TableKindCount };

enum TableFlag : std::uint8_t {
    SideToMoveFlag = 1,
    MappedFlag = 2,
    WinPliesFlag = 4,
    LossPliesFlag = 8,
    WideFlag = 16,
    SingleValueFlag = 128
};

inline constexpr int MaxTablePieces = 7;

struct CompressedTable {
    std::uint8_t flags = 0;
    std::uint8_t max_symbol_length = 0;
    std::uint8_t min_symbol_length = 0;  // the value itself for SingleValue tables
    std::uint32_t block_count = 0;
    std::uint64_t block_size = 0;
    std::uint64_t span = 0;
    const std::uint8_t* lowest_symbols = nullptr;  // 16-bit LE per code length
    const std::uint8_t* pair_tree = nullptr;       // 3 bytes per symbol
    std::uint32_t symbol_count = 0;
    const std::uint8_t* block_lengths = nullptr;  // 16-bit LE per block
    std::uint32_t block_length_count = 0;
    const std::uint8_t* sparse_index = nullptr;  // 6 bytes per entry
    std::uint64_t sparse_index_size = 0;
    const std::uint8_t* data = nullptr;
    const std::uint8_t* data_end = nullptr;  // end of the mapping, for the bit reader
    std::uint64_t table_size = 0;
    std::vector<std::uint64_t> code_bases;
    std::vector<std::uint16_t> lowest;  // the lowest symbols, copied out of the file
    std::vector<std::uint8_t> symbol_lengths;
    Piece pieces[MaxTablePieces] = {};
    std::uint64_t group_index[MaxTablePieces + 1] = {};
    int group_length[MaxTablePieces + 1] = {};
    std::uint16_t value_map_index[4] = {};
    std::uint16_t value_map_count[4] = {};  // entries of each value map, for bounds checks
};

struct TablebaseEntry {
    TablebaseEntry() = default;
    TablebaseEntry(const TablebaseEntry&) = delete;
    TablebaseEntry& operator=(const TablebaseEntry&) = delete;
    ~TablebaseEntry();

    std::atomic<bool> ready{false};
    const std::uint8_t* base_address = nullptr;  // just after the magic bytes
    const std::uint8_t* value_map = nullptr;
    std::uint64_t mapping_size = 0;
    void* mapping = nullptr;  // start of the whole mapping
    Key key = 0;
    Key key2 = 0;
    int piece_count = 0;
    bool has_pawns = false;
    bool has_unique_pieces = false;
    std::uint8_t pawn_count[ColorCount] = {};
    TableKind kind = WinDrawLoss;
    std::string code;  // "KRvK", with the first-named side as White
    CompressedTable subtables[ColorCount][4];
};

// The piece count of the largest combination registered, 0 if none.
extern int largest_table_size;

// The path list last given to init_tablebases, split at ':' when a file is looked for.
extern std::string search_paths;

void init_tablebases(const std::string& paths);
int registered_table_count();

TablebaseEntry* registry_find(TableKind kind, Key material_key);

// Maps and parses the entry's file on its first use; null if it is missing,
// rejected or damaged.
const std::uint8_t* map_table(TablebaseEntry& entry, const Position& pos);

// Fills the entry's subtables from the file contents after the magic bytes.
// False if the contents are inconsistent with the mapping or the material.
bool setup_table(TablebaseEntry& e, const std::uint8_t* data, const std::uint8_t* end);

// Builds the position-encoding index tables; called by init_tablebases.
void init_index_tables();

// Decoded value at index, or -1 if the table data does not hold together.
int decompress_value(const CompressedTable& t, std::uint64_t idx);

// Index tables, exposed for their tests.
extern int BelowDiagonalCode[SquareCount];
extern int TriangleCode[SquareCount];
extern int KingPairCode[10][SquareCount];
extern std::uint64_t ChooseTable[6][SquareCount];
extern int PawnRankCode[SquareCount];
extern std::uint64_t LeadPawnBase[6][SquareCount];
extern std::uint64_t LeadPawnSpan[6][4];

}  // namespace Tablebases
}  // namespace Varnok
