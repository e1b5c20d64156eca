/*
 * Builds the lookup tables for attacks, distances and lines between squares. A slow ray walk,
 * slider_reach, supplies the reference attack sets; init_slider stores them per square under
 * either a PEXT or a multiply-and-shift index, so a lookup needs no walking. init_bitboards fills
 * the main tables and must run before they are read, with its steps in order, since later ones use
 * distances and empty-board attacks from earlier ones. magic_attacks_from gives the same attacks
 * through the multiplier index, building its own tables on first use if the main ones use PEXT.
 */
#include "bitboard.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Varnok {

Bitboard SquareMask[SquareCount];
std::uint8_t SquareDistance[SquareCount][SquareCount];
Bitboard PawnAttackTable[ColorCount][SquareCount];
Bitboard StepAttacks[PieceTypeCount][SquareCount];
Bitboard LineThrough[SquareCount][SquareCount];
Bitboard SquaresBetween[SquareCount][SquareCount];

// Each record holds one square's mask, index data and a pointer to its slice of the shared attack
// table below.
SliderMagic RookSlider[SquareCount];
SliderMagic BishopSlider[SquareCount];
Bitboard RookAttackTable[RookTableSize];
Bitboard BishopAttackTable[BishopTableSize];

namespace {

// The multiply-and-shift twins of the native tables, built on first use (only
// checks of the native tables need them). The portable build looks up through
// the main tables directly and leaves these unused.
SliderMagic RookMagicSlider[SquareCount];
SliderMagic BishopMagicSlider[SquareCount];
// One element is the placeholder size when the twins are not needed, as an array cannot have
// length zero.
Bitboard RookMagicTable[SliderIndexByPext ? RookTableSize : 1];
Bitboard BishopMagicTable[SliderIndexByPext ? BishopTableSize : 1];

// Per rank, seeds under which the search for every square's multiplier ends quickly.
constexpr std::uint64_t MagicSeeds[RankCount] = {728, 2985, 110, 993, 1289, 665, 334, 255};

// Gathers the bits of b selected by mask into the low end of the result, lowest first. With b =
// 10010 and mask = 11010 in binary, the selected bits 1, 3 and 4 are 1, 0 and 1, giving 101.
Bitboard software_pext(Bitboard b, Bitboard mask) {
    Bitboard result = 0;
    for (Bitboard bit = 1; mask; bit <<= 1) {
        // mask & (0 - mask) isolates the lowest mask bit still to be handled.
        if (b & mask & (0 - mask))
            result |= bit;
        mask &= mask - 1;
    }
    return result;
}

// Finds a multiplier for each square that maps every relevant occupancy of
// the mask to a slot whose attack set agrees (collisions of equal sets are fine).
void find_magic(SliderMagic& m, const std::vector<Bitboard>& occupancies, const std::vector<Bitboard>& reference,
                Square s) {
    // A fixed seed makes the search give the same multipliers on every run. m.mask and m.shift
    // must already be set.
    XorShiftRng rng(MagicSeeds[rank_of(s)]);
    const std::size_t size = occupancies.size();
    std::vector<Bitboard> table(size);
    // Records the attempt that last wrote each slot, so older entries count as empty and the table
    // need not be cleared between attempts.
    std::vector<int> epoch(size, 0);
    for (int attempt = 1;; ++attempt) {
        // A cheap filter: candidates that spread the mask over fewer than 6 of the top 8 bits are
        // dropped before the full test.
        do
            m.magic = rng.sparse();
        while (popcount((m.mask * m.magic) >> 56) < 6);
        std::size_t i = 0;
        for (; i < size; ++i) {
            const unsigned idx = m.magic_index(occupancies[i]);
            if (epoch[idx] < attempt) {
                epoch[idx] = attempt;
                table[idx] = reference[i];
            } else if (table[idx] != reference[i])
                break;
        }
        if (i == size)
            return;
    }
}

// Builds the slices of one slider kind. With by_magic the records get their
// multipliers and the table is filled by the multiply-and-shift index;
// otherwise by PEXT of the occupancy.
void init_slider(PieceType pt, Bitboard table[], SliderMagic records[], bool by_magic) {
    std::vector<Bitboard> occupancies, reference;
    for (Square s = A1; s <= H8; ++s) {
        SliderMagic& m = records[s];
        // A piece on the board's edge cannot shorten a ray that ends there, so edge squares are
        // left out unless the slider stands on that edge. A rook on a1 keeps a2-a7 and b1-g1: 12
        // bits, shift 52 and 4096 slots.
        const Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(s)) | ((FileABB | FileHBB) & ~file_bb(s));
        m.mask = slider_reach(pt, s, 0) & ~edges;
        m.shift = unsigned(64 - popcount(m.mask));
        m.magic = 0;
        // Slices lie end to end, each starting where the previous square's ends, so squares must
        // be handled in ascending order.
        m.attacks = s == A1 ? table : records[s - 1].attacks + (std::size_t(1) << popcount(records[s - 1].mask));

        occupancies.clear();
        reference.clear();
        Bitboard b = 0;
        // Visits every subset of the mask, from empty to full, then wraps to zero and stops. For
        // mask 101 in binary the order is 000, 001, 100, 101.
        do {
            occupancies.push_back(b);
            reference.push_back(slider_reach(pt, s, b));
            b = (b - m.mask) & m.mask;
        } while (b);

        if (by_magic)
            find_magic(m, occupancies, reference, s);
        for (std::size_t i = 0; i < occupancies.size(); ++i) {
            const unsigned idx =
                by_magic ? m.magic_index(occupancies[i]) : unsigned(software_pext(occupancies[i], m.mask));
            m.attacks[idx] = reference[i];
        }
    }
}

}  // namespace

Bitboard slider_reach(PieceType pt, Square s, Bitboard occupied) {
    static constexpr Direction RookSteps[4] = {Up, Down, Right, Left};
    static constexpr Direction BishopSteps[4] = {UpRight, DownRight, DownLeft, UpLeft};
    Bitboard reach = 0;
    for (Direction d : pt == Rook ? RookSteps : BishopSteps) {
        Square sq = s;
        while (true) {
            const Square next = sq + d;
            // The second test catches wrapping round the side: one step right from h4 is a5, seven
            // files away.
            if (!is_ok(next)
                || std::max(std::abs(file_of(next) - file_of(sq)), std::abs(rank_of(next) - rank_of(sq))) > 1)
                break;
            // Added before the blocker test, so the first occupied square on a ray is included,
            // whichever side owns it.
            reach |= next;
            sq = next;
            if (occupied & sq)
                break;
        }
    }
    return reach;
}

Bitboard magic_attacks_from(PieceType pt, Square s, Bitboard occupied) {
    static std::once_flag twins_built;
    // call_once makes concurrent first callers wait until both twin tables are complete. Otherwise
    // the main tables are read, so init_bitboards must have run.
    if (SliderIndexByPext)
        std::call_once(twins_built, [] {
            init_slider(Rook, RookMagicTable, RookMagicSlider, true);
            init_slider(Bishop, BishopMagicTable, BishopMagicSlider, true);
        });
    if (pt == Queen)
        return magic_attacks_from(Bishop, s, occupied) | magic_attacks_from(Rook, s, occupied);
    const SliderMagic* records = pt == Rook ? (SliderIndexByPext ? RookMagicSlider : RookSlider)
                                            : (SliderIndexByPext ? BishopMagicSlider : BishopSlider);
    return records[s].attacks[records[s].magic_index(occupied)];
}

void init_bitboards() {
    for (Square s = A1; s <= H8; ++s)
        SquareMask[s] = Bitboard(1) << s;

    // The distance is the larger of the file and rank differences, which is the number of king
    // moves on an empty board: a1 to c2 is 2.
    for (Square s1 = A1; s1 <= H8; ++s1)
        for (Square s2 = A1; s2 <= H8; ++s2)
            SquareDistance[s1][s2] =
                std::uint8_t(std::max(std::abs(file_of(s1) - file_of(s2)), std::abs(rank_of(s1) - rank_of(s2))));

    init_slider(Rook, RookAttackTable, RookSlider, !SliderIndexByPext);
    init_slider(Bishop, BishopAttackTable, BishopSlider, !SliderIndexByPext);

    for (Square s1 = A1; s1 <= H8; ++s1) {
        PawnAttackTable[White][s1] = pawn_attacks_bb<White>(square_bb(s1));
        PawnAttackTable[Black][s1] = pawn_attacks_bb<Black>(square_bb(s1));

        StepAttacks[King][s1] = StepAttacks[Knight][s1] = 0;
        // Genuine king and knight steps have distance 1 or 2, while steps that wrap round the side
        // land at least 6 files away, so the limit of 2 removes them.
        for (int step : {-9, -8, -7, -1, 1, 7, 8, 9})
            if (s1 + step >= A1 && s1 + step <= H8 && SquareDistance[s1][s1 + step] <= 2)
                StepAttacks[King][s1] |= Square(s1 + step);
        for (int step : {-17, -15, -10, -6, 6, 10, 15, 17})
            if (s1 + step >= A1 && s1 + step <= H8 && SquareDistance[s1][s1 + step] <= 2)
                StepAttacks[Knight][s1] |= Square(s1 + step);

        StepAttacks[Bishop][s1] = slider_reach(Bishop, s1, 0);
        StepAttacks[Rook][s1] = slider_reach(Rook, s1, 0);
        StepAttacks[Queen][s1] = StepAttacks[Bishop][s1] | StepAttacks[Rook][s1];

        for (PieceType pt : {Bishop, Rook})
            for (Square s2 = A1; s2 <= H8; ++s2) {
                if (StepAttacks[pt][s1] & s2) {
                    // Neither reach contains its own starting square, so both are added to
                    // complete the line from edge to edge. Pairs that share no line keep zero.
                    LineThrough[s1][s2] = (slider_reach(pt, s1, 0) & slider_reach(pt, s2, 0)) | s1 | s2;
                    SquaresBetween[s1][s2] = slider_reach(pt, s1, square_bb(s2)) & slider_reach(pt, s2, square_bb(s1));
                }
            }
        // The far square always belongs to the set: a1 to a4 gives a2, a3 and a4, and unaligned
        // squares give just s2.
        for (Square s2 = A1; s2 <= H8; ++s2)
            SquaresBetween[s1][s2] |= s2;
    }
}

}  // namespace Varnok
