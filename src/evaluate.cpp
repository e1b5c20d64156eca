#include "evaluate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>

#include "bitboard.h"
#include "nnue/network.h"
#include "position.h"

namespace Varnok {
namespace Eval {

Value tempo_bonus = 0;

namespace {

constexpr Value StaticValueLimit = TbWinInMaxPly - 1;

// Hybrid choice and the scaling of network values to the classical scale.
constexpr int HybridWeightBase = 16;      // plus the fifty-move counter
constexpr int HybridThresholdBase = 682;  // plus the non-pawn material / 64
constexpr int HybridThresholdNpmDivisor = 64;
constexpr int SmallPsqLimit = 32;
constexpr std::uint64_t ClassicalSampleMask = 0xB;  // about one node in eight
constexpr int SmallClassicalValue = 176;
constexpr Value LowMaterialLimit = 2552;
constexpr int NetworkScalePawnWeight = 504;
constexpr int NetworkScaleDivisor = 32;
constexpr int NetworkScaleBase = 580;
constexpr int NetworkScaleFiftyMoveWeight = 4;
constexpr Value CorneredBishopPenalty = 150;
constexpr Value BlockedCorneredBishopPenalty = 200;
// Far beyond the final clamp, yet small enough to damp in 32 bits.
constexpr std::int64_t MaxScaledNetworkValue = 1 << 24;

// Caches for positions that belong to no search thread (tools, tests), one
// set per calling thread.
struct FallbackCaches {
    MaterialTable material;
    PawnTable pawns;
    TaperedScore contempt = ZeroScore;
};

// The calling thread's fallback caches, with no contempt.
EvalContext fallback_context() {
    thread_local FallbackCaches fallback;
    return EvalContext{fallback.material, fallback.pawns, fallback.contempt};
}

void write_pawns(std::ostream& os, Value v) { os << double(v) / PawnValueEg; }

void write_score(std::ostream& os, TaperedScore s) {
    os << std::setw(5) << double(mg_part(s)) / PawnValueEg << " " << std::setw(5) << double(eg_part(s)) / PawnValueEg;
}

}  // namespace

Value damp_and_clamp(Value v, int halfmove_clock) {
    // A FEN may carry a counter above 100: never let the damping flip the sign.
    v = v * std::max(0, FiftyMoveRulePlies - halfmove_clock) / FiftyMoveRulePlies;
    return std::clamp(v, -StaticValueLimit, StaticValueLimit);
}

Value cornered_bishop_correction(const Position& pos) {
    // A bishop in its corner behind its own pawn (only Chess960 starts
    // there) sees nothing; worse when the pawn cannot move either.
    constexpr Bitboard Corners = square_bb(A1) | square_bb(H1) | square_bb(A8) | square_bb(H8);
    if (!(pos.pieces(Bishop) & Corners))
        return 0;
    struct Corner {
        Color side;
        Square bishop, pawn, beyond;
    };
    static constexpr Corner CornerSquares[] = {
        {White, A1, B2, B3}, {White, H1, G2, G3}, {Black, A8, B7, B6}, {Black, H8, G7, G6}};
    Value c = 0;
    for (const Corner& k : CornerSquares)
        if (pos.piece_on(k.bishop) == make_piece(k.side, Bishop) && pos.piece_on(k.pawn) == make_piece(k.side, Pawn)) {
            const Value penalty = pos.empty(k.beyond) ? CorneredBishopPenalty : BlockedCorneredBishopPenalty;
            c += k.side == White ? -penalty : penalty;
        }
    return pos.side_to_move() == White ? c : -c;
}

Value scaled_network_value(const Position& pos) {
    // Counters above a hundred (possible from a FEN) would turn the scale
    // negative: they count as a hundred here.
    const int pawns = pos.count<Pawn>();
    const int r50 = std::min(pos.halfmove_clock(), FiftyMoveRulePlies);
    const int scale = (NetworkScalePawnWeight * pawns + pos.piece_material()) / NetworkScaleDivisor + NetworkScaleBase
                      - NetworkScaleFiftyMoveWeight * r50;
    // In 64 bits: a network may put out values whose product with the scale
    // leaves the 32-bit range.
    const std::int64_t scaled = std::int64_t(NNUE::network_value(pos)) * scale / 1024;
    Value v = tempo_bonus + Value(std::clamp<std::int64_t>(scaled, -MaxScaledNetworkValue, MaxScaledNetworkValue));
    if (pos.is_chess960())
        v += cornered_bishop_correction(pos);
    return v;
}

Value evaluate_position(const Position& pos, EvalContext& ctx) {
    const int r50 = pos.halfmove_clock();
    if (!network_enabled)
        return damp_and_clamp(classical_value(pos, ctx), r50);

    // The classical evaluation takes the positions whose piece-square balance
    // is lopsided (fast and good enough there), a sample of those with a small
    // imbalance chosen by the node counter, and those with little material.
    const Value npm = pos.piece_material();
    const int psq = std::abs(eg_part(pos.psq_total()));
    const int weight = HybridWeightBase + r50;
    const int threshold = npm / HybridThresholdNpmDivisor + HybridThresholdBase;
    const bool large_psq = psq * 16 > threshold * weight;
    const bool sampled = (pos.owner_node_count() & ClassicalSampleMask) == 0;

    if (npm == BishopValueMg || (npm < LowMaterialLimit && pos.count<Pawn>() <= 1))
        return damp_and_clamp(classical_value(pos, ctx), r50);
    if (!large_psq && !(psq >= SmallPsqLimit && sampled))
        return damp_and_clamp(scaled_network_value(pos), r50);

    Value v = classical_value(pos, ctx);
    if (large_psq) {
        const bool small_classical = std::abs(v) * 16 < SmallClassicalValue * weight;
        const Bitboard bishops = pos.pieces(Bishop);
        const bool opposite_bishops = pos.count<Bishop>(White) == 1 && pos.count<Bishop>(Black) == 1
                                      && bool(bishops & DarkSquares) && bool(bishops & ~DarkSquares);
        if (small_classical || (opposite_bishops && std::abs(v) * 16 < threshold * weight && sampled))
            v = scaled_network_value(pos);
    }
    return damp_and_clamp(v, r50);
}

Value evaluate_position(const Position& pos) {
    EvalContext ctx = fallback_context();
    return evaluate_position(pos, ctx);
}

std::string explain_position(const Position& pos, EvalContext& ctx) {
    if (pos.checkers())
        return "Final evaluation: none (in check)";

    TraceTable trace;
    ctx.contempt = ZeroScore;
    const Value classical = traced_classical_value(pos, ctx, trace);
    const Color us = pos.side_to_move();

    std::ostringstream os;
    os << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2);
    os << "     Term    |    White    |    Black    |    Total   \n"
       << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
       << " ------------+-------------+-------------+------------\n";

    static constexpr const char* Labels[TraceTermCount] = {
        "    Material | ", "   Imbalance | ", "       Pawns | ", "     Knights | ", "     Bishops | ",
        "       Rooks | ", "      Queens | ", "    Mobility | ", " King safety | ", "     Threats | ",
        "      Passed | ", "       Space | ", "    Winnable | ", "       Total | "};

    for (int t = 0; t < TraceTermCount; ++t) {
        const TraceTerm term = TraceTerm(t);
        if (term == TraceTotal)
            os << " ------------+-------------+-------------+------------\n";
        os << Labels[t];
        if (term == TraceMaterial || term == TraceImbalance || term == TraceWinnable || term == TraceTotal)
            os << " ----  ----"
               << " | "
               << " ----  ----";
        else {
            write_score(os, trace(term, White));
            os << " | ";
            write_score(os, trace(term, Black));
        }
        os << " | ";
        write_score(os, trace.total(term));
        os << "\n";
    }

    os << "\nClassical evaluation: ";
    write_pawns(os, us == White ? classical : -classical);
    os << " (white side)\n";

    if (network_enabled) {
        const Value n = NNUE::network_value(pos);
        os << "\nNNUE evaluation:      ";
        write_pawns(os, us == White ? n : -n);
        os << " (white side)\n";
    }

    const Value final_value = evaluate_position(pos, ctx);
    os << "\nFinal evaluation:     ";
    write_pawns(os, us == White ? final_value : -final_value);
    os << " (white side)\n";
    return os.str();
}

std::string explain_position(const Position& pos) {
    EvalContext ctx = fallback_context();
    return explain_position(pos, ctx);
}

}  // namespace Eval
}  // namespace Varnok
