#include "bitbase.h"

#include <cstdint>
#include <vector>

#include "bitboard.h"

namespace Varnok {

namespace {

// Index layout: bits 0-5 pawn side's king, 6-11 lone king, 12 side to move,
// 13-14 pawn file (a-d), 15-17 rank 7 minus pawn rank.
constexpr unsigned KpkIndexCount = 2 * 24 * 64 * 64;

std::uint64_t KpkTable[KpkIndexCount / 64];

unsigned kpk_index(Color us, Square strong_king, Square weak_king, Square pawn) {
    return unsigned(strong_king) | (unsigned(weak_king) << 6) | (unsigned(us) << 12) | (unsigned(file_of(pawn)) << 13)
           | (unsigned(Rank7 - rank_of(pawn)) << 15);
}

// Result flags, so that the results of all successors can be OR-ed together.
enum KpkResult : std::uint8_t { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

struct KpkRecord {
    Color us;
    Square strong_king, weak_king, pawn;
    std::uint8_t result;

    explicit KpkRecord(unsigned index);
    std::uint8_t classify(const std::vector<KpkRecord>& records) const;
};

KpkRecord::KpkRecord(unsigned index) {
    strong_king = Square(index & 0x3F);
    weak_king = Square((index >> 6) & 0x3F);
    us = Color((index >> 12) & 1);
    pawn = make_square(File((index >> 13) & 3), Rank(Rank7 - int((index >> 15) & 7)));
    const Square promotion = pawn + Up;

    if (distance(strong_king, weak_king) <= 1 || strong_king == pawn || weak_king == pawn
        || (us == White && (PawnAttackTable[White][pawn] & weak_king)))
        result = Invalid;

    // The pawn promotes at once and the new queen cannot be taken.
    else if (us == White && rank_of(pawn) == Rank7 && strong_king != promotion
             && (distance(weak_king, promotion) > 1 || distance(strong_king, promotion) == 1))
        result = Win;

    // Stalemate, or the lone king takes an undefended pawn.
    else if (us == Black
             && (!(StepAttacks[King][weak_king] & ~(StepAttacks[King][strong_king] | PawnAttackTable[White][pawn]))
                 || (StepAttacks[King][weak_king] & pawn & ~StepAttacks[King][strong_king])))
        result = Draw;

    else
        result = Unknown;
}

// Combines the results of all successors. Invalid successors add nothing, so
// a side whose every move is illegal or drawn gets the bad result.
std::uint8_t KpkRecord::classify(const std::vector<KpkRecord>& records) const {
    const std::uint8_t good = us == White ? Win : Draw;
    const std::uint8_t bad = us == White ? Draw : Win;
    std::uint8_t r = Invalid;

    if (us == White) {
        for (Bitboard b = StepAttacks[King][strong_king]; b;)
            r |= records[kpk_index(Black, pop_lsb(b), weak_king, pawn)].result;
        if (rank_of(pawn) < Rank7)
            r |= records[kpk_index(Black, strong_king, weak_king, pawn + Up)].result;
        if (rank_of(pawn) == Rank2 && pawn + Up != strong_king && pawn + Up != weak_king)
            r |= records[kpk_index(Black, strong_king, weak_king, pawn + Up + Up)].result;
    } else {
        for (Bitboard b = StepAttacks[King][weak_king]; b;)
            r |= records[kpk_index(White, strong_king, pop_lsb(b), pawn)].result;
    }

    return (r & good) ? good : (r & Unknown) ? std::uint8_t(Unknown) : bad;
}

}  // namespace

void init_bitbase() {
    std::vector<KpkRecord> records;
    records.reserve(KpkIndexCount);
    for (unsigned i = 0; i < KpkIndexCount; ++i)
        records.emplace_back(i);

    // Results settle in place: a record classified earlier in a pass is read
    // with its new value later in the same pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (KpkRecord& record : records)
            if (record.result == Unknown) {
                record.result = record.classify(records);
                changed |= record.result != Unknown;
            }
    }

    for (auto& word : KpkTable)
        word = 0;
    for (unsigned i = 0; i < KpkIndexCount; ++i)
        if (records[i].result == Win)
            KpkTable[i / 64] |= std::uint64_t(1) << (i % 64);
}

bool kpk_probe(Square strong_king, Square pawn, Square weak_king, Color us) {
    const unsigned index = kpk_index(us, strong_king, weak_king, pawn);
    return (KpkTable[index / 64] >> (index % 64)) & 1;
}

}  // namespace Varnok
