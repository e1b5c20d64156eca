// Parsing of a mapped table file and decoding of one stored value.
//
// Values are replaced by symbols of a recursive pairing grammar; the symbols
// are stored as a canonical Huffman code in fixed-size blocks, and a sparse
// index gives the block and offset of every span-th value. Every offset the
// parser derives from the file is checked against the mapping, so a damaged
// file is rejected instead of being read outside its bounds.

#include <algorithm>
#include <cstring>

#include "bitboard.h"
#include "syzygy/tbtables.h"

namespace Varnok::Tablebases {

// These index tables are filled by init_index_tables. It must run before setup_table, because
// setup_groups multiplies entries of ChooseTable and LeadPawnSpan into the table size.
int BelowDiagonalCode[SquareCount];
int TriangleCode[SquareCount];
int KingPairCode[10][SquareCount];
std::uint64_t ChooseTable[6][SquareCount];
int PawnRankCode[SquareCount];
std::uint64_t LeadPawnBase[6][SquareCount];
std::uint64_t LeadPawnSpan[6][4];

namespace {

// Building the number from single bytes makes the result independent of the host's byte order and
// of the pointer's alignment.
inline std::uint16_t read_le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// The code stream is read big-endian so that the first bit of a block becomes the highest bit of
// the word, which lets codes be compared as plain numbers.
inline std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

bool on_diagonal(Square s) { return int(file_of(s)) == int(rank_of(s)); }
bool below_diagonal(Square s) { return int(rank_of(s)) < int(file_of(s)); }

// A read position inside the mapping; every advance is checked against its end.
struct Cursor {
    const std::uint8_t* p;
    const std::uint8_t* end;
    // Once false it stays false and every later take of a byte or more fails, so callers may make
    // several calls and test the flag once at the end.
    bool ok = true;

    bool has(std::uint64_t n) const { return ok && std::uint64_t(end - p) >= n; }
    const std::uint8_t* take(std::uint64_t n) {
        if (!has(n)) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t* at = p;
        p += n;
        return at;
    }
    // Returns 0 on failure too, so only the ok flag tells a missing byte from a stored zero.
    int byte() {
        const std::uint8_t* at = take(1);
        return at ? *at : 0;
    }
    // The padding follows from the memory address, not from an offset in the file. For a multiple
    // of 64, an address with remainder 61 skips 3 bytes and one with remainder 0 skips none.
    void align(std::uintptr_t to) {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        take((to - a % to) % to);
    }
};

// Splits the slots into groups of like pieces and gives each group the
// multiplier of its sub-index.
bool setup_groups(const TablebaseEntry& e, CompressedTable& t, int o0, int o1, int f) {
    const int n = e.piece_count;
    const bool pp = e.has_pawns && e.pawn_count[1] > 0;
    // The leading group takes the first 3 or 2 slots whatever their kinds. With pawns the count
    // starts at 0, so only equal pieces join. Slots K, K, N, N without a unique piece give groups
    // of 2 and 2.
    int first_len = e.has_pawns ? 0 : e.has_unique_pieces ? 3 : 2;
    int groups = 0;
    t.group_length[0] = 1;
    for (int i = 1; i < n; ++i) {
        if (--first_len > 0 || t.pieces[i] == t.pieces[i - 1])
            ++t.group_length[groups];
        else
            t.group_length[++groups] = 1;
    }
    t.group_length[++groups] = 0;

    // Value 15 means that there is no second pawn group, so it is refused when both sides have
    // pawns. An order past the last group would name a place that the product below has no group
    // for.
    if (o0 >= groups || (o1 != 15 && o1 >= groups) || (pp && o1 == 15))
        return false;
    if (e.has_pawns && t.group_length[0] > 5)
        return false;

    int next = pp ? 2 : 1;
    int free_squares = 64 - t.group_length[0] - (pp ? t.group_length[1] : 0);
    std::uint64_t idx = 1;
    // k counts the places in the product: o0 and o1 fix those of the leading group and the second
    // pawn group, and the other groups fill the rest in turn. Kings and two knights with o0 = 0
    // give multipliers 1 and 462, then a size of 462 * 1891 = 873642, since 2 of the 62 free
    // squares can be chosen in 1891 ways.
    for (int k = 0; next < groups || k == o0 || k == o1; ++k) {
        if (k >= MaxTablePieces + 1)
            return false;
        if (k == o0) {
            t.group_index[0] = idx;
            idx *= e.has_pawns ? LeadPawnSpan[t.group_length[0]][f] : e.has_unique_pieces ? 31332 : 462;
        } else if (k == o1) {
            t.group_index[1] = idx;
            // The second side's pawns have the 48 squares of ranks 2 to 7, less those taken by the
            // leading pawns.
            idx *= ChooseTable[t.group_length[1]][48 - t.group_length[0]];
        } else {
            if (next >= groups || free_squares < 0)
                return false;
            t.group_index[next] = idx;
            idx *= ChooseTable[t.group_length[next]][free_squares];
            free_squares -= t.group_length[next];
            ++next;
        }
    }
    t.group_index[groups] = idx;
    t.table_size = idx;
    return true;
}

// Symbol lengths (values per symbol, minus one) by walking the pair tree.
bool expand_symbol_lengths(CompressedTable& t) {
    const std::uint32_t count = t.symbol_count;
    std::vector<int> length(count, 0);
    std::vector<char> visited(count, 0);
    // Each symbol packs two 12-bit children into 3 bytes: bytes 34 12 56 (hex) give left 0x234 and
    // right 0x561.
    auto left_of = [&](std::uint32_t s) { return int(t.pair_tree[3 * s] | (t.pair_tree[3 * s + 1] & 0xF) << 8); };
    auto right_of = [&](std::uint32_t s) { return int(t.pair_tree[3 * s + 1] >> 4 | t.pair_tree[3 * s + 2] << 4); };

    // An explicit stack: a damaged tree may be deep.
    std::vector<std::uint32_t> stack;
    for (std::uint32_t root = 0; root < count; ++root) {
        if (visited[root])
            continue;
        stack.push_back(root);
        while (!stack.empty()) {
            const std::uint32_t s = stack.back();
            const int r = right_of(s);
            // A right child of 0xFFF marks a leaf, whose left field holds the stored value instead
            // of a symbol.
            if (r == 0xFFF) {
                visited[s] = 1;
                length[s] = 0;
                stack.pop_back();
                continue;
            }
            const int l = left_of(s);
            if (std::uint32_t(l) >= count || std::uint32_t(r) >= count)
                return false;
            if (!visited[s]) {
                visited[s] = 1;  // children are pushed once; a cycle is caught by the check below
                if (!visited[l])
                    stack.push_back(std::uint32_t(l));
                if (!visited[r])
                    stack.push_back(std::uint32_t(r));
                // If a child was pushed, the symbol stays on the stack and is summed when it comes
                // back to the top. With nothing pushed, its sum is taken at once.
                if (stack.back() != s)
                    continue;
            }
            length[s] = length[l] + length[r] + 1;
            if (length[s] > 255)
                return false;  // more values than a symbol can stand for
            stack.pop_back();
        }
    }
    // Every inner symbol must expand to exactly its children: this excludes
    // cycles, so the tree descent of decompress_value always ends.
    t.symbol_lengths.assign(count, 0);
    // In a cycle, some symbol was summed while a child still counted as 0. A symbol that is its
    // own left child, for example, would have to be longer than itself, so the comparison fails.
    for (std::uint32_t s = 0; s < count; ++s) {
        if (right_of(s) != 0xFFF && length[s] != length[left_of(s)] + length[right_of(s)] + 1)
            return false;
        if (length[s] > 255)
            return false;
        t.symbol_lengths[s] = std::uint8_t(length[s]);
    }
    return true;
}

bool setup_sizes(CompressedTable& t, Cursor& c) {
    // Byte 0 holds the flags; the header fields follow at fixed offsets from it.
    const std::uint8_t* h = c.p;
    t.flags = std::uint8_t(c.byte());
    // A table with one value for every position has no blocks or index. Its second byte is the
    // value itself, kept in min_symbol_length, from where decompress_value returns it.
    if (t.flags & SingleValueFlag) {
        t.block_count = t.block_length_count = 0;
        t.span = t.sparse_index_size = 0;
        t.min_symbol_length = std::uint8_t(c.byte());
        return c.ok;
    }
    if (!c.take(9))
        return false;
    if (h[1] >= 32 || h[2] >= 32 || t.table_size == 0)
        return false;
    t.block_size = std::uint64_t(1) << h[1];
    t.span = std::uint64_t(1) << h[2];
    // Rounds up so that a partial last span has an entry: 1000 values with a span of 256 need 4.
    // It relies on table_size, so setup_groups must come first.
    t.sparse_index_size = (t.table_size + t.span - 1) / t.span;
    t.block_count = read_le32(h + 4);
    t.block_length_count = t.block_count + h[3];
    t.max_symbol_length = h[8];
    t.min_symbol_length = h[9];
    // These limits keep the shifts of the code bases between 32 and 63, and make every code fit
    // the more than 32 valid bits that decompress_value keeps in its buffer.
    if (t.min_symbol_length < 1 || t.max_symbol_length < t.min_symbol_length || t.max_symbol_length > 32
        || t.block_count == 0)
        return false;

    const int n = t.max_symbol_length - t.min_symbol_length + 1;
    t.lowest_symbols = c.take(2 * std::uint64_t(n));
    if (!t.lowest_symbols)
        return false;
    t.lowest.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        t.lowest[i] = read_le16(t.lowest_symbols + 2 * i);
    t.code_bases.assign(std::size_t(n), 0);
    // Works from the longest codes, whose base is 0, to the shortest. With lengths 1 to 3 and
    // lowest symbols 3, 2, 0 the bases become 1, 1, 0: code 1 is symbol 3, code 01 is symbol 2,
    // and codes 000 and 001 are symbols 0 and 1.
    for (int i = n - 2; i >= 0; --i)
        t.code_bases[i] =
            (t.code_bases[i + 1] + read_le16(t.lowest_symbols + 2 * i) - read_le16(t.lowest_symbols + 2 * (i + 1))) / 2;
    // Moves each base to the top of 64 bits, so that it compares directly with a buffer whose next
    // code starts at the highest bit.
    for (int i = 0; i < n; ++i)
        t.code_bases[i] <<= 64 - i - t.min_symbol_length;

    const std::uint8_t* count = c.take(2);
    if (!count)
        return false;
    t.symbol_count = read_le16(count);
    t.pair_tree = c.take(3 * std::uint64_t(t.symbol_count));
    if (!t.pair_tree || t.symbol_count == 0 || !expand_symbol_lengths(t))
        return false;
    // An odd number of 3-byte entries has an odd size, so one padding byte is skipped to make it
    // even.
    if (t.symbol_count & 1)
        c.take(1);
    return c.ok;
}

bool setup_value_map(TablebaseEntry& e, Cursor& c, int files) {
    // Only the first side is mapped, as a distance-to-zero table has just one. The indexes below
    // count from this point, in 16-bit units for wide maps and in bytes otherwise.
    e.value_map = c.p;
    for (int f = 0; f < files; ++f) {
        CompressedTable& t = e.subtables[0][f];
        if (!(t.flags & MappedFlag))
            continue;
        if (t.flags & WideFlag) {
            c.align(2);
            for (int i = 0; i < 4; ++i) {
                const std::uint8_t* n = c.take(2);
                if (!n)
                    return false;
                // The added 1 steps over the count word: a count at byte 10 is word 5, so its
                // values start at index 6.
                const std::uint64_t index = std::uint64_t(n - e.value_map) / 2 + 1;
                if (index > 0xFFFF)
                    return false;
                t.value_map_index[i] = std::uint16_t(index);
                t.value_map_count[i] = read_le16(n);
                c.take(2 * std::uint64_t(t.value_map_count[i]));
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                const std::uint8_t* n = c.take(1);
                if (!n)
                    return false;
                const std::uint64_t index = std::uint64_t(n - e.value_map) + 1;
                if (index > 0xFFFF)
                    return false;
                t.value_map_index[i] = std::uint16_t(index);
                t.value_map_count[i] = *n;
                c.take(*n);
            }
        }
    }
    c.align(2);
    return c.ok;
}

// The pieces of a subtable must be those of the entry's material.
bool pieces_match(const TablebaseEntry& e, const CompressedTable& t) {
    int expected[PieceCount] = {}, found[PieceCount] = {};
    // The code names the first side (White in the file's colours) first.
    const std::size_t v = e.code.find('v');
    for (std::size_t i = 0; i < e.code.size(); ++i) {
        if (i == v)
            continue;
        const PieceType pt = PieceType(PieceChars.find(e.code[i]));
        ++expected[make_piece(i < v ? White : Black, pt)];
    }
    for (int i = 0; i < e.piece_count; ++i) {
        // A slot is a raw 4-bit number from the file, so it is checked before it is used as an
        // index into found.
        if (t.pieces[i] <= NoPiece || t.pieces[i] >= PieceCount || type_of(t.pieces[i]) == AnyType
            || type_of(t.pieces[i]) > King)
            return false;
        ++found[t.pieces[i]];
    }
    if (!std::equal(std::begin(expected), std::end(expected), std::begin(found)))
        return false;
    // With pawns on the board, slot 0 opens the leading group, which setup_groups sizes with
    // LeadPawnSpan and therefore must consist of pawns.
    return !e.has_pawns || type_of(t.pieces[0]) == Pawn;
}

}  // namespace

void init_index_tables() {
    int code = 0;
    // Numbers the 28 squares below the long diagonal from B1 = 0 upwards; all others hold 0.
    for (Square s = A1; s <= H8; ++s)
        BelowDiagonalCode[s] = below_diagonal(s) ? code++ : 0;

    std::fill(std::begin(TriangleCode), std::end(TriangleCode), 0);
    Square triangle[10];
    code = 0;
    // The six squares below the diagonal on files A to D get codes 0 to 5, then A1, B2, C3 and D4
    // get 6 to 9. The array triangle keeps the reverse mapping for the king pairs.
    for (Square s = A1; s <= H8; ++s)
        if (below_diagonal(s) && file_of(s) <= FileD)
            triangle[code] = s, TriangleCode[s] = code++;
    for (Square s : {A1, B2, C3, D4})
        triangle[code] = s, TriangleCode[s] = code++;

    // Pairs with both kings on the diagonal are held back so that they receive the last codes.
    // Equal or adjacent squares keep -1.
    code = 0;
    std::vector<std::pair<int, Square>> deferred;
    for (int t = 0; t < 10; ++t) {
        std::fill(std::begin(KingPairCode[t]), std::end(KingPairCode[t]), -1);
        const Square s1 = triangle[t];
        for (Square s2 = A1; s2 <= H8; ++s2) {
            if (s2 == s1 || (StepAttacks[King][s1] & s2))
                continue;
            // With the first king on the diagonal, reflection maps the two halves of the board
            // onto each other, so only the lower half gets codes.
            if (on_diagonal(s1) && int(rank_of(s2)) > int(file_of(s2)))
                continue;
            if (on_diagonal(s1) && on_diagonal(s2))
                deferred.emplace_back(t, s2);
            else
                KingPairCode[t][s2] = code++;
        }
    }
    for (auto [t, s2] : deferred)
        KingPairCode[t][s2] = code++;

    // Pascal's triangle: entry [k][n] is the number of ways to choose k of n squares, so [2][3] is
    // [1][2] + [2][2] = 2 + 1 = 3. The k order matters, as each row reads the one before it.
    for (int k = 0; k < 6; ++k)
        for (int n = 0; n < 64; ++n)
            ChooseTable[k][n] = k == 0 ? 1 : n == 0 ? 0 : ChooseTable[k - 1][n - 1] + ChooseTable[k][n - 1];

    std::fill(std::begin(PawnRankCode), std::end(PawnRankCode), 0);
    // Codes fall from the edge files inwards, in mirrored pairs: A2 is 47, H2 46, A3 45, down to
    // D7 with 1 and E7 with 0.
    code = 47;
    for (File f = FileA; f <= FileD; ++f)
        for (Rank r = Rank2; r <= Rank7; ++r) {
            const Square s = make_square(f, r);
            PawnRankCode[s] = code--;
            PawnRankCode[flip_file(s)] = code--;
        }

    // A leading pawn on s leaves n - 1 pawns to choose from the squares with lower codes. For two
    // pawns on file A, the base is 0 at A2, 47 at A3 and 92 at A4, and the span is 252.
    for (int n = 1; n <= 5; ++n)
        for (File f = FileA; f <= FileD; ++f) {
            std::uint64_t sum = 0;
            for (Rank r = Rank2; r <= Rank7; ++r) {
                const Square s = make_square(f, r);
                LeadPawnBase[n][s] = sum;
                sum += ChooseTable[n - 1][PawnRankCode[s]];
            }
            LeadPawnSpan[n][f] = sum;
        }
}

bool setup_table(TablebaseEntry& e, const std::uint8_t* data, const std::uint8_t* end) {
    Cursor c{data, end};
    c.byte();  // split and pawn flags, which the entry already knows

    // A second side is stored only for win/draw/loss tables whose two keys differ.
    const int sides = e.kind == WinDrawLoss && e.key != e.key2 ? 2 : 1;
    const int files = e.has_pawns ? 4 : 1;
    const bool pp = e.has_pawns && e.pawn_count[1] > 0;
    const int n = e.piece_count;
    if (n < 2 || n > MaxTablePieces)
        return false;

    // The sections are read in file order, each for every subtable before the next begins: pieces,
    // sizes, value map, sparse indexes, block lengths, data. Moving a pass would shift the cursor
    // for all that follow.
    for (int f = 0; f < files; ++f) {
        for (auto& side : e.subtables)
            side[f] = CompressedTable{};
        const std::uint8_t* order = c.take(1 + pp);
        const std::uint8_t* slots = c.take(std::uint64_t(n));
        if (!order || !slots)
            return false;
        // The low four bits belong to the first side and the high four to the second: a byte 0x21
        // gives orders 1 and 2.
        const int orders[2][2] = {{order[0] & 0xF, pp ? order[1] & 0xF : 15}, {order[0] >> 4, pp ? order[1] >> 4 : 15}};
        for (int s = 0; s < sides; ++s) {
            CompressedTable& t = e.subtables[s][f];
            for (int i = 0; i < n; ++i)
                t.pieces[i] = Piece(s == 0 ? slots[i] & 0xF : slots[i] >> 4);
            if (!pieces_match(e, t) || !setup_groups(e, t, orders[s][0], orders[s][1], f))
                return false;
        }
    }
    c.align(2);

    for (int f = 0; f < files; ++f)
        for (int s = 0; s < sides; ++s)
            if (!setup_sizes(e.subtables[s][f], c))
                return false;

    if (e.kind == DistanceToZero && !setup_value_map(e, c, files))
        return false;

    for (int f = 0; f < files; ++f)
        for (int s = 0; s < sides; ++s) {
            CompressedTable& t = e.subtables[s][f];
            t.sparse_index = c.take(6 * t.sparse_index_size);
            if (!c.ok)
                return false;
        }
    for (int f = 0; f < files; ++f)
        for (int s = 0; s < sides; ++s) {
            CompressedTable& t = e.subtables[s][f];
            t.block_lengths = c.take(2 * std::uint64_t(t.block_length_count));
            if (!c.ok)
                return false;
        }
    for (int f = 0; f < files; ++f)
        for (int s = 0; s < sides; ++s) {
            CompressedTable& t = e.subtables[s][f];
            c.align(64);
            t.data = c.p;
            // This is the end of the whole mapping, not of this table's blocks. It bounds the word
            // reads in decompress_value.
            t.data_end = end;
            if (!c.take(std::uint64_t(t.block_count) * t.block_size))
                return false;
        }
    return c.ok;
}

// Finds the block of value idx, decodes symbols until one covers it, then descends the pair tree
// to a leaf. Returns -1 when the index or the stored data leads out of range.
int decompress_value(const CompressedTable& t, std::uint64_t idx) {
    if (t.flags & SingleValueFlag)
        return t.min_symbol_length;
    if (idx >= t.table_size)
        return -1;

    const std::uint64_t k = idx / t.span;
    const std::uint8_t* sparse = t.sparse_index + 6 * k;
    std::int64_t block = read_le32(sparse);
    // A sparse entry points at the middle of its span. With span 256, idx 300 lies in span 1 at
    // place 44, so a stored offset of 50 becomes 50 + 44 - 128 = -34.
    std::int64_t offset = std::int64_t(read_le16(sparse + 4)) + std::int64_t(idx % t.span) - std::int64_t(t.span / 2);

    auto block_length = [&](std::int64_t b) { return std::int64_t(read_le16(t.block_lengths + 2 * b)); };
    // A sparse entry may name a padding block past the data with a negative
    // offset; the value itself must lie in a data block.
    const std::int64_t blocks = t.block_length_count;
    if (block >= blocks)
        return -1;
    // Block lengths are stored minus one. An offset of -34 before a block of stored length 99
    // becomes -34 + 100 = 66 in that block.
    while (offset < 0) {
        if (--block < 0)
            return -1;
        offset += block_length(block) + 1;
    }
    while (offset > block_length(block)) {
        offset -= block_length(block) + 1;
        if (++block >= blocks)
            return -1;
    }
    if (block >= std::int64_t(t.block_count))
        return -1;

    const std::uint8_t* p = t.data + std::uint64_t(block) * t.block_size;
    const std::uint8_t* const limit = t.data_end;
    // Past the mapping it supplies zeros instead of reading on. Decoding still ends, because each
    // pass of the loop below lowers offset by at least 1.
    auto next_word = [&]() -> std::uint64_t {
        if (limit - p < 4)
            return 0;
        const std::uint32_t w = read_be32(p);
        p += 4;
        return w;
    };
    std::uint64_t buf = next_word() << 32;
    buf |= next_word();
    int valid = 64;

    const int min_len = t.min_symbol_length;
    const std::uint64_t* bases = t.code_bases.data();
    const std::uint16_t* lowest = t.lowest.data();
    const std::uint8_t* lengths = t.symbol_lengths.data();
    std::uint32_t sym;
    for (;;) {
        // The last code base is 0, so this search ends inside the table.
        int len = 0;
        while (buf < bases[len])
            ++len;
        // The distance from the base, in units of this code length, is added to the lowest symbol
        // of that length. With the bases 1, 1, 0 from above, a buffer starting 01 gives len 1 and
        // symbol 0 + 2 = 2.
        sym = std::uint32_t(((buf - bases[len]) >> (64 - len - min_len)) + lowest[len]);
        if (sym >= t.symbol_count)
            return -1;
        if (offset <= lengths[sym])
            break;
        offset -= std::int64_t(lengths[sym]) + 1;
        const int bits = len + min_len;
        buf <<= bits;
        valid -= bits;
        // Refills once 32 bits or fewer remain, so that a code of up to 32 bits always fits. After
        // two 20-bit codes 24 bits are left; valid becomes 56 and the new word is shifted left by
        // 8.
        if (valid <= 32) {
            valid += 32;
            buf |= next_word() << (64 - valid);
        }
    }

    const std::uint8_t* tree = t.pair_tree;
    // The left child covers the first values of a symbol. If it stands for 3 values, offset 4 goes
    // to the right child with offset 1. Lengths shrink at every step, as expand_symbol_lengths has
    // checked.
    while (t.symbol_lengths[sym] != 0) {
        const std::uint32_t left = std::uint32_t(tree[3 * sym] | (tree[3 * sym + 1] & 0xF) << 8);
        if (offset < std::int64_t(t.symbol_lengths[left]) + 1)
            sym = left;
        else {
            offset -= std::int64_t(t.symbol_lengths[left]) + 1;
            sym = std::uint32_t(tree[3 * sym + 1] >> 4 | tree[3 * sym + 2] << 4);
        }
    }
    return int(tree[3 * sym] | (tree[3 * sym + 1] & 0xF) << 8);
}

}  // namespace Varnok::Tablebases
