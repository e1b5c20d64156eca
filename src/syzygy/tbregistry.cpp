#include "syzygy/tbtables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "bitboard.h"
#include "position.h"
#include "output.h"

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
std::mutex mapping_mutex[TableKindCount];

// Opens the first directory of search_paths that holds the file; empty if none does.
std::string find_file(const std::string& name) {
    std::stringstream paths(search_paths);
    std::string dir;
    while (std::getline(paths, dir, ':')) {
        const std::string path = dir + "/" + name;
        if (std::ifstream(path).is_open())
            return path;
    }
    return {};
}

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
        if (occupant_home > home) {
            std::swap(carried, buckets[i]);
            home = occupant_home;
        }
        if (i == HashSize - 1)
            fatal_exit("TB hash table size too low!");
        ++i;
    }
}

void add_table(const std::vector<PieceType>& types) {
    std::string code;
    for (PieceType pt : types)
        code += PieceChars[pt];
    const std::size_t second_king = code.find('K', 1);
    code = code.substr(0, second_king) + "v" + code.substr(second_king);

    if (find_file(code + Suffix[WinDrawLoss]).empty())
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
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt < King; ++pt)
            if (pos.piece_count(make_piece(c, pt)) == 1)
                wdl.has_unique_pieces = true;
    const int white_pawns = pos.count<Pawn>(White), black_pawns = pos.count<Pawn>(Black);
    const bool white_leads = black_pawns == 0 || (white_pawns && black_pawns >= white_pawns);
    wdl.pawn_count[0] = std::uint8_t(white_leads ? white_pawns : black_pawns);
    wdl.pawn_count[1] = std::uint8_t(white_leads ? black_pawns : white_pawns);
    PlyState rec2{};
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

    registry_insert(wdl.key, &wdl, &dtz);
    registry_insert(wdl.key2, &wdl, &dtz);
}

// Maps a file read-only; null if it cannot be opened or has the wrong magic.
// A file whose size cannot be a table, or that cannot be mapped, is fatal.
const std::uint8_t* map_file(TablebaseEntry& e, const std::string& name) {
    const std::string path = find_file(name);
    if (path.empty())
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd == -1)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size % 64 != 16) {
        ::close(fd);
        fatal_exit("Corrupt tablebase file " + name);
    }
    const std::size_t size = std::size_t(st.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd);
        fatal_exit("Could not mmap() " + name);
    }
    ::madvise(mapping, size, MADV_RANDOM);
    ::close(fd);

    const auto* bytes = static_cast<const std::uint8_t*>(mapping);
    if (std::memcmp(bytes, Magic[e.kind], 4) != 0) {
        std::cerr << "Corrupted table in file " << name << std::endl;
        ::munmap(mapping, size);
        return nullptr;
    }
    e.mapping = mapping;
    e.mapping_size = size;
    return bytes + 4;
}

std::string side_letters(const Position& pos, Color c) {
    std::string letters;
    for (PieceType pt = King; pt >= Pawn; --pt)
        letters.append(std::size_t(pos.piece_count(make_piece(c, pt))), PieceChars[pt]);
    return letters;
}

void unmap(TablebaseEntry& e) {
    if (e.mapping)
        ::munmap(e.mapping, e.mapping_size);
    e.mapping = nullptr;
    e.base_address = nullptr;
}

}  // namespace

TablebaseEntry::~TablebaseEntry() { unmap(*this); }

void init_tablebases(const std::string& paths) {
    std::memset(static_cast<void*>(buckets), 0, sizeof(buckets));
    for (auto& list : entries)
        list.clear();
    largest_table_size = 0;
    search_paths = paths;
    if (paths.empty() || paths == "<empty>")
        return;

    init_index_tables();

    constexpr PieceType K = King;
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
    for (const Bucket* b = &buckets[material_key & (HashSize - 1)]; b->wdl; ++b)
        if (b->key == material_key)
            return kind == WinDrawLoss ? b->wdl : b->dtz;
    return nullptr;
}

const std::uint8_t* map_table(TablebaseEntry& e, const Position& pos) {
    if (e.ready.load(std::memory_order_acquire))
        return e.base_address;

    std::lock_guard<std::mutex> lock(mapping_mutex[e.kind]);
    if (e.ready.load(std::memory_order_relaxed))
        return e.base_address;

    const std::string w = side_letters(pos, White), b = side_letters(pos, Black);
    const std::string name = (pos.material_key() == e.key ? w + "v" + b : b + "v" + w) + Suffix[e.kind];
    if (const std::uint8_t* data = map_file(e, name)) {
        const auto* end = static_cast<const std::uint8_t*>(e.mapping) + e.mapping_size;
        if (setup_table(e, data, end))
            e.base_address = data;
        else {
            std::cerr << "Corrupted table in file " << name << std::endl;
            unmap(e);
        }
    }
    e.ready.store(true, std::memory_order_release);
    return e.base_address;
}

}  // namespace Varnok::Tablebases
