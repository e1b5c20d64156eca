/*
 * Keeps a registry of the endgame table files found under the search paths and maps each file into
 * memory when it is first needed. init_tablebases empties the registry, then walks the material
 * combinations; those whose win/draw/loss file is found get a pair of entries, stored in the hash
 * under two keys, one per colour assignment. A probe gets an entry from registry_find and passes
 * it to map_table, which maps and parses the file once under a lock and afterwards answers from
 * the entry's flag. Initialization rebuilds the shared lists and buckets without locking, so no
 * search may be probing while it runs.
 */
#include "syzygy/tbtables.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "bitboard.h"
#include "misc.h"
#include "output.h"
#include "position.h"

namespace Varnok::Tablebases {

int largest_table_size = 0;
std::string search_paths;

namespace {

constexpr int HashBits = 12;
constexpr int HashSize = 1 << HashBits;

constexpr std::uint8_t Magic[TableKindCount][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};
constexpr const char* Suffix[TableKindCount] = {".rtbw", ".rtbz"};

struct Bucket {
    Key key;
    TablebaseEntry* wdl;
    TablebaseEntry* dtz;
};

std::deque<TablebaseEntry> entries[TableKindCount];
Bucket buckets[HashSize + 1];
// One lock per kind: two files of the same kind are mapped in turn, while a file of the other kind
// need not wait.
std::mutex mapping_mutex[TableKindCount];

// Why an open file cannot be a table of that kind, as the line that reports
// it; empty if it can. Only what needs no mapping is checked: the size
// (64 k + 16 bytes) and the magic bytes.
std::string table_file_problem(const RegularFile& file, TableKind kind, const std::string& path) {
    if (file.size() % 64 != 16)
        return "Corrupt tablebase file " + path;
    std::uint8_t magic[4];
    // A short read counts as a mismatch too, so the comparison never sees bytes that were not
    // read.
    if (::pread(file.descriptor(), magic, 4, 0) != 4 || std::memcmp(magic, Magic[kind], 4) != 0)
        return "Corrupted table in file " + path;
    return {};
}

// The first directory of search_paths holding a usable file of that name;
// empty if none does. A file that is there but unusable (a directory, a
// FIFO, the wrong size or magic) is reported and passed over: a bad table
// must not count as found, nor end a game when it is first probed.
std::string find_file(const std::string& name, TableKind kind) {
    std::stringstream paths(search_paths);
    std::string dir;
    while (std::getline(paths, dir, ':')) {
        const std::string path = dir + "/" + name;
        const RegularFile file(path);
        if (file.missing())
            continue;
        const std::string problem = file.is_open() ? table_file_problem(file, kind, path)
                                                   : "Unusable tablebase file " + path + ": " + file.error();
        if (problem.empty())
            return path;
        sync_println("info string " + problem);
    }
    return {};
}

// A null wdl marks a free bucket, so wdl must not be null. Inserting a key again overwrites its
// bucket, which makes the second insertion harmless when an entry's two keys are equal.
void registry_insert(Key key, TablebaseEntry* wdl, TablebaseEntry* dtz) {
    Bucket carried{key, wdl, dtz};
    int home = int(key & (HashSize - 1));
    for (int i = home;;) {
        if (buckets[i].key == carried.key || !buckets[i].wdl) {
            buckets[i] = carried;
            return;
        }
        // Robin Hood: the entry nearer its home gives way to the one farther from it.
        const int occupant_home = int(buckets[i].key & (HashSize - 1));
        // An entry with home 5 that meets an occupant with home 7 in bucket 7 takes the bucket,
        // and the occupant moves on from there to bucket 8. Plain comparison is enough because
        // probing never wraps round.
        if (occupant_home > home) {
            std::swap(carried, buckets[i]);
            home = occupant_home;
        }
        // Stepping past this bucket would fill the extra one at the end, the empty bucket that
        // stops registry_find.
        if (i == HashSize - 1)
            fatal_exit("TB hash table size too low!");
        ++i;
    }
}

void add_table(const std::vector<PieceType>& types) {
    std::string code;
    for (PieceType pt : types)
        code += PieceChars[pt];
    // The search starts at 1 to skip the first king: "KRK" has its second king at 2 and becomes
    // "KRvK".
    const std::size_t second_king = code.find('K', 1);
    code = code.substr(0, second_king) + "v" + code.substr(second_king);

    // The win/draw/loss file decides whether a combination is registered; a distance file alone is
    // not enough.
    if (find_file(code + Suffix[WinDrawLoss], WinDrawLoss).empty())
        return;
    largest_table_size = std::max(largest_table_size, int(types.size()));

    PlyState rec{};
    Position pos;
    pos.set_from_code(code, White, &rec);

    TablebaseEntry& wdl = entries[WinDrawLoss].emplace_back();
    wdl.kind = WinDrawLoss;
    wdl.code = code;
    wdl.key = pos.material_key();
    wdl.piece_count = popcount(pos.pieces());
    wdl.has_pawns = pos.pieces(Pawn) != 0;
    // True if either side has exactly one of some piece type, pawns included but kings not: KRvK
    // qualifies, KRRvK does not.
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt < King; ++pt)
            if (pos.piece_count(make_piece(c, pt)) == 1)
                wdl.has_unique_pieces = true;
    const int white_pawns = pos.count<Pawn>(White), black_pawns = pos.count<Pawn>(Black);
    // The leading side is the one with fewer pawns, but at least one; White leads on a tie. Two
    // white pawns against one black give counts {1, 2}, and none against one gives {1, 0}.
    const bool white_leads = black_pawns == 0 || (white_pawns && black_pawns >= white_pawns);
    wdl.pawn_count[0] = std::uint8_t(white_leads ? white_pawns : black_pawns);
    wdl.pawn_count[1] = std::uint8_t(white_leads ? black_pawns : white_pawns);
    PlyState rec2{};
    // The same material with the colours exchanged, so that a position is found whichever side
    // holds the first-named pieces.
    wdl.key2 = Position().set_from_code(code, Black, &rec2).material_key();

    TablebaseEntry& dtz = entries[DistanceToZero].emplace_back();
    dtz.kind = DistanceToZero;
    dtz.code = code;
    dtz.key = wdl.key;
    dtz.key2 = wdl.key2;
    dtz.piece_count = wdl.piece_count;
    dtz.has_pawns = wdl.has_pawns;
    dtz.has_unique_pieces = wdl.has_unique_pieces;
    dtz.pawn_count[0] = wdl.pawn_count[0];
    dtz.pawn_count[1] = wdl.pawn_count[1];
    // A distance file that is there but unusable has been reported: it counts
    // as missing from the start.
    if (find_file(code + Suffix[DistanceToZero], DistanceToZero).empty())
        dtz.ready.store(true, std::memory_order_relaxed);

    registry_insert(wdl.key, &wdl, &dtz);
    registry_insert(wdl.key2, &wdl, &dtz);
}

// Maps a usable file read-only; null if there is none or it cannot be
// mapped (reported: the table counts as missing, the engine plays on).
const std::uint8_t* map_file(TablebaseEntry& e, const std::string& name) {
    const std::string path = find_file(name, e.kind);
    if (path.empty())
        return nullptr;
    const RegularFile file(path);
    // Checked again: the file may have changed since it was found.
    const std::string problem =
        file.is_open() ? table_file_problem(file, e.kind, path) : "Unusable tablebase file " + path + ": " + file.error();
    if (!problem.empty()) {
        sync_println("info string " + problem);
        return nullptr;
    }
    const std::size_t size = std::size_t(file.size());
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.descriptor(), 0);
    // mmap signals failure with MAP_FAILED, not null. Returning before the fields are set leaves
    // e.mapping null, which unmap relies on.
    if (mapping == MAP_FAILED) {
        sync_println("info string Could not mmap() " + path);
        return nullptr;
    }
    ::madvise(mapping, size, MADV_RANDOM);
    // Stored before parsing, because map_table computes the end of the data from these fields and
    // needs them to unmap a file that fails to parse.
    e.mapping = mapping;
    e.mapping_size = size;
    return static_cast<const std::uint8_t*>(mapping) + 4;
}

// Kings first, pawns last, repeated pieces written out, as in "KRRP": the same order in which
// init_tablebases lists a side's pieces.
std::string side_letters(const Position& pos, Color c) {
    std::string letters;
    for (PieceType pt = King; pt >= Pawn; --pt)
        letters.append(std::size_t(pos.piece_count(make_piece(c, pt))), PieceChars[pt]);
    return letters;
}

// Pointers inside the subtables are left as they are, so a null base_address is what tells callers
// not to use them.
void unmap(TablebaseEntry& e) {
    if (e.mapping)
        ::munmap(e.mapping, e.mapping_size);
    e.mapping = nullptr;
    e.base_address = nullptr;
}

}  // namespace

TablebaseEntry::~TablebaseEntry() { unmap(*this); }

void init_tablebases(const std::string& paths) {
    // The buckets point into the entry lists, so they are emptied before the entries go;
    // destroying an entry also unmaps its file.
    std::memset(static_cast<void*>(buckets), 0, sizeof(buckets));
    for (auto& list : entries)
        list.clear();
    largest_table_size = 0;
    search_paths = paths;
    if (paths.empty() || paths == "<empty>")
        return;

    init_index_tables();

    constexpr PieceType K = King;
    // Within a side, pieces run from strongest to weakest, so no combination appears in two
    // orders. KQvKR is listed but not KRvKQ, whose positions are reached through the second key.
    for (PieceType p1 = Pawn; p1 <= Queen; ++p1) {
        add_table({K, p1, K});
        for (PieceType p2 = Pawn; p2 <= p1; ++p2) {
            add_table({K, p1, p2, K});
            add_table({K, p1, K, p2});
            for (PieceType p3 = Pawn; p3 <= Queen; ++p3)
                add_table({K, p1, p2, K, p3});
            for (PieceType p3 = Pawn; p3 <= p2; ++p3) {
                add_table({K, p1, p2, p3, K});
                for (PieceType p4 = Pawn; p4 <= p3; ++p4) {
                    add_table({K, p1, p2, p3, p4, K});
                    for (PieceType p5 = Pawn; p5 <= p4; ++p5)
                        add_table({K, p1, p2, p3, p4, p5, K});
                    for (PieceType p5 = Pawn; p5 <= Queen; ++p5)
                        add_table({K, p1, p2, p3, p4, K, p5});
                }
                for (PieceType p4 = Pawn; p4 <= Queen; ++p4) {
                    add_table({K, p1, p2, p3, K, p4});
                    for (PieceType p5 = Pawn; p5 <= p4; ++p5)
                        add_table({K, p1, p2, p3, K, p4, p5});
                }
            }
            for (PieceType p3 = Pawn; p3 <= p1; ++p3)
                for (PieceType p4 = Pawn; p4 <= (p3 == p1 ? p2 : p3); ++p4)
                    add_table({K, p1, p2, K, p3, p4});
        }
    }

    sync_println("info string Found " + std::to_string(entries[WinDrawLoss].size()) + " tablebases");
}

int registered_table_count() { return int(entries[WinDrawLoss].size()); }

TablebaseEntry* registry_find(TableKind kind, Key material_key) {
    // Entries sit at or after their home bucket with no gap between, so the first empty bucket
    // proves the key absent. Different keys can share a home, hence the full comparison.
    for (const Bucket* b = &buckets[material_key & (HashSize - 1)]; b->wdl; ++b)
        if (b->key == material_key)
            return kind == WinDrawLoss ? b->wdl : b->dtz;
    return nullptr;
}

const std::uint8_t* map_table(TablebaseEntry& e, const Position& pos) {
    // Acquire pairs with the release store below: a thread that sees the flag set also sees the
    // finished subtables and address, without locking.
    if (e.ready.load(std::memory_order_acquire))
        return e.base_address;

    std::lock_guard<std::mutex> lock(mapping_mutex[e.kind]);
    // Another thread may have finished this entry while this one waited; the mutex already orders
    // its writes, so a relaxed load is enough.
    if (e.ready.load(std::memory_order_relaxed))
        return e.base_address;

    const std::string w = side_letters(pos, White), b = side_letters(pos, Black);
    // Files are named with the side that is White in e.key first. If White has a bare king against
    // king and rook, the sides are exchanged and the name still starts "KRvK".
    const std::string name = (pos.material_key() == e.key ? w + "v" + b : b + "v" + w) + Suffix[e.kind];
    if (const std::uint8_t* data = map_file(e, name)) {
        const auto* end = static_cast<const std::uint8_t*>(e.mapping) + e.mapping_size;
        if (setup_table(e, data, end))
            e.base_address = data;
        else {
            sync_println("info string Corrupted table in file " + name);
            unmap(e);
        }
    }
    // Set after a failure as well, so a missing or damaged file is tried once and later calls
    // return null at once.
    e.ready.store(true, std::memory_order_release);
    return e.base_address;
}

}  // namespace Varnok::Tablebases
