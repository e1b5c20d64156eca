/*
 * Scores a chess position by hand-written terms, each split into a middlegame and an endgame half.
 * Control runs through compute(), which takes the cached material entry, may return its
 * specialised value at once, and otherwise adds up White's terms minus Black's. init_side() and
 * evaluate_pieces() fill shared attack maps, mobility totals and king-attack counters, and the
 * king, threat, passed-pawn and space terms then read them, so the order of calls matters.
 * winnable() finally blends both halves into one number, which compute() turns to the side to
 * move.
 */
#include "classical.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bitboard.h"
#include "endgame.h"
#include "position.h"

namespace Varnok {
namespace Eval {

namespace {

// ---------------------------------------------------------------- square sets

constexpr Bitboard QueenSideMask = FileABB | FileBBB | FileCBB | FileDBB;
constexpr Bitboard KingSideMask = FileEBB | FileFBB | FileGBB | FileHBB;
constexpr Bitboard CentreFilesMask = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard EdgeFilesMask = FileABB | FileBBB | FileGBB | FileHBB;
// The four squares d4, e4, d5 and e5.
constexpr Bitboard CentreMask = (FileDBB | FileEBB) & (Rank4BB | Rank5BB);

// Where a king's flank attacks are counted: its own half and one rank beyond.
constexpr Bitboard CampMask[ColorCount] = {Rank1BB | Rank2BB | Rank3BB | Rank4BB | Rank5BB,
                                           Rank4BB | Rank5BB | Rank6BB | Rank7BB | Rank8BB};

// Indexed by the king's file. A king on a1 gets files a to c, one on b1 files a to d, and one on
// d1 files c to f, so the zone slides with the king and narrows to three files at the edge.
constexpr Bitboard KingFlankMask[FileCount] = {
    QueenSideMask ^ FileDBB, QueenSideMask, QueenSideMask, CentreFilesMask,
    CentreFilesMask,         KingSideMask,  KingSideMask,  KingSideMask ^ FileEBB};

// The fourth to sixth ranks as each colour sees them.
constexpr Bitboard OutpostRanksMask[ColorCount] = {Rank4BB | Rank5BB | Rank6BB, Rank5BB | Rank4BB | Rank3BB};
constexpr Bitboard LowRanksMask[ColorCount] = {Rank2BB | Rank3BB, Rank7BB | Rank6BB};
// Files c to f on each side's second to fourth ranks, twelve squares per colour.
constexpr Bitboard SpaceMask[ColorCount] = {CentreFilesMask & (Rank2BB | Rank3BB | Rank4BB),
                                            CentreFilesMask&(Rank7BB | Rank6BB | Rank5BB)};

constexpr int sign_of(int v) { return (v > 0) - (v < 0); }

// ---------------------------------------------------------------- weights

constexpr int AttackerWeight[PieceTypeCount] = {0, 0, 81, 52, 44, 10};

// The first index is the piece kind minus Knight, the second the number of reachable squares. The
// rows hold 9, 14, 15 and 28 entries because a knight reaches at most 8 squares, a bishop 13, a
// rook 14 and a queen 27.
constexpr TaperedScore MobilityScore[4][28] = {
    {S(-62, -79), S(-53, -57), S(-12, -31), S(-3, -17), S(3, 7), S(12, 13), S(21, 16), S(28, 21), S(37, 26)},
    {S(-47, -59), S(-20, -25), S(14, -8), S(29, 12), S(39, 21), S(53, 40), S(53, 56), S(60, 58), S(62, 65), S(69, 72),
     S(78, 78), S(83, 87), S(91, 88), S(96, 98)},
    {S(-60, -82), S(-24, -15), S(0, 17), S(3, 43), S(4, 72), S(14, 100), S(20, 102), S(30, 122), S(41, 133), S(41, 139),
     S(41, 153), S(45, 160), S(57, 165), S(58, 170), S(67, 175)},
    {S(-29, -49), S(-16, -29), S(-8, -8),   S(-8, 17),   S(18, 39),   S(25, 54),   S(23, 59),
     S(37, 73),   S(41, 76),   S(54, 95),   S(65, 95),   S(68, 101),  S(69, 124),  S(70, 128),
     S(70, 132),  S(70, 133),  S(71, 136),  S(72, 140),  S(74, 147),  S(76, 149),  S(90, 153),
     S(104, 169), S(105, 171), S(106, 171), S(112, 178), S(114, 185), S(114, 187), S(119, 221)}};

constexpr TaperedScore KnightOutpostBonus = S(57, 38);
constexpr TaperedScore BishopOutpostBonus = S(31, 24);
constexpr TaperedScore ReachableOutpostBonus = S(31, 22);
constexpr TaperedScore SideOutpostPawnBonus = S(1, 10);
constexpr TaperedScore MinorShieldedBonus = S(18, 3);
constexpr TaperedScore KnightDistancePenalty = S(8, 9);
constexpr TaperedScore BishopDistancePenalty = S(6, 9);

constexpr TaperedScore BishopPawnColorPenalty[4] = {S(3, 8), S(3, 9), S(2, 8), S(3, 8)};
constexpr TaperedScore BishopPawnXRayPenalty = S(4, 5);
constexpr TaperedScore CenterDiagonalBonus = S(45, 0);
constexpr TaperedScore BishopKingRingBonus = S(24, 0);
constexpr TaperedScore TrappedCornerBishopPenalty = S(150, 150);
constexpr TaperedScore BlockedCornerBishopPenalty = S(200, 200);

// Index 0 is a file with enemy pawns but no own pawn, index 1 a file with no pawns at all.
constexpr TaperedScore RookFileBonus[2] = {S(19, 6), S(47, 26)};
constexpr TaperedScore RookClosedFilePenalty = S(10, 5);
constexpr TaperedScore RookBoxedPenalty = S(55, 13);  // doubled once castling is gone
constexpr int BoxedRookMaxMobility = 3;
constexpr TaperedScore RookKingRingBonus = S(16, 0);

constexpr TaperedScore QueenPinnedPenalty = S(56, 15);

// The second index is 0 for a single safe checking square and 1 for two or more. Further squares
// add nothing.
constexpr int SafeCheckWeight[PieceTypeCount][2] = {{0, 0}, {0, 0}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}};
constexpr TaperedScore EmptyFlankPenalty = S(17, 95);
constexpr TaperedScore FlankAttackPenalty = S(8, 0);

// King danger: weights of the terms of the quadratic king-safety penalty.
constexpr int KingRingWeakWeight = 183;
constexpr int UnsafeCheckWeight = 148;
constexpr int KingBlockerWeight = 98;
constexpr int KingAdjacentWeight = 69;
constexpr int NoEnemyQueenRelief = 873;
constexpr int KnightDefenderRelief = 100;
constexpr int FlankDefenseWeight = 4;
constexpr int KingDangerOffset = 37;
constexpr int FlankAttackWeight = 3;    // x flank_attack^2, in eighths
constexpr int ShelterDangerWeight = 6;  // x shelter middlegame half, in eighths
// Danger at or below this costs nothing. The test also keeps a negative danger from being squared
// into a penalty.
constexpr int KingDangerThreshold = 100;
constexpr int KingDangerMgDivisor = 4096;  // penalty: danger^2 / 4096 middlegame,
constexpr int KingDangerEgDivisor = 16;    // danger / 16 endgame

constexpr TaperedScore MinorThreatScore[PieceTypeCount] = {S(0, 0),   S(5, 32),   S(55, 41),
                                                           S(77, 56), S(89, 119), S(79, 162)};
constexpr TaperedScore RookThreatScore[PieceTypeCount] = {S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43)};
constexpr TaperedScore KingThreatBonus = S(24, 89);
constexpr TaperedScore HangingBonus = S(69, 36);
constexpr TaperedScore QueenOnlyDefenderBonus = S(14, 0);
constexpr TaperedScore RestrictionBonus = S(7, 7);
constexpr TaperedScore SafePawnThreatBonus = S(173, 94);
constexpr TaperedScore PawnPushThreatBonus = S(48, 39);
constexpr TaperedScore KnightQueenThreatBonus = S(16, 11);
constexpr TaperedScore SliderQueenThreatBonus = S(60, 18);

constexpr TaperedScore PassedRankScore[RankCount] = {S(0, 0),   S(7, 27),    S(16, 32),   S(17, 40),
                                                     S(64, 71), S(170, 174), S(278, 262), S(0, 0)};
constexpr TaperedScore PassedEdgePenalty = S(11, 8);

// Passed pawns from their fourth rank on: a weight growing with the rank, the
// kings' distances to the square in front (capped), and how free the path is.
constexpr int PassedWeightSlope = 5;
// With ranks counted from 0, slope times rank minus this offset gives 2, 7, 12 and 17 for passers
// on their fourth to seventh ranks.
constexpr int PassedWeightOffset = 13;
constexpr int KingDistanceCap = 5;
constexpr int EnemyKingDistanceWeight = 19;  // in quarters
constexpr int OwnKingDistanceWeight = 2;
constexpr int FreePathBonus = 36;
constexpr int SafePathBonus = 30;
constexpr int SafeQueeningFileBonus = 17;
constexpr int SafeBlockSquareBonus = 7;
constexpr int SupportedPathBonus = 5;

// Space: the weight counts own pieces beyond these and blocked pawns up to a cap.
constexpr int SpacePieceOffset = 3;
constexpr int SpaceBlockedCap = 9;
constexpr int SpaceDivisor = 16;

// The first margin guards all the piece terms, the second only threats and space. Both are widened
// by the piece material in compute().
constexpr Value LazyMargin1 = 1565;
constexpr Value LazyMargin2 = 1102;
constexpr Value SpaceMaterialLimit = 11551;
constexpr Value ClassicalTempo = 28;
constexpr int MaxPhase = 128;

// Complexity (winnability) weights.
constexpr int PassedComplexity = 9;
constexpr int PawnComplexity = 12;
constexpr int OutflankingComplexity = 9;
constexpr int BothFlanksComplexity = 21;
constexpr int InfiltrationComplexity = 24;
constexpr int PawnEndingComplexity = 51;
constexpr int AlmostUnwinnableComplexity = 43;
constexpr int ComplexityOffset = 110;
constexpr int MgComplexityMargin = 50;  // the middlegame half only ever shrinks

// Scale factors for drawish material the material entry leaves at normal.
constexpr int OppositeBishopsScale = 18;
constexpr int OppositeBishopsPasserScale = 4;
constexpr int OppositeBishopsPiecesBase = 22;
constexpr int OppositeBishopsPieceScale = 3;
constexpr int RookEndingScale = 36;
constexpr int LoneQueenScale = 37;
constexpr int LoneQueenMinorScale = 3;
constexpr int PawnsScaleBase = 36;
constexpr int PawnsScaleStep = 7;
constexpr int OneFlankScalePenalty = 4;

// Classical values are rounded toward zero to a multiple of this.
constexpr int ValueGrain = 16;

// ---------------------------------------------------------------- the evaluator

template<bool Tracing>
class ClassicalEvaluator {
public:
    // The trace pointer may be null when Tracing is false, since record() then compiles to
    // nothing. The position and context are held by reference and must outlive the evaluator.
    ClassicalEvaluator(const Position& p, EvalContext& c, TraceTable* t) : pos(p), ctx(c), trace(t) {}
    ClassicalEvaluator& operator=(const ClassicalEvaluator&) = delete;

    // Run this once per object: mobility and the attack maps accumulate, and nothing here clears
    // them for a second run.
    Value compute();

private:
    template<Color Us>
    void init_side();
    template<Color Us, PieceType Kind>
    TaperedScore evaluate_pieces();
    template<Color Us>
    TaperedScore evaluate_king() const;
    template<Color Us>
    TaperedScore evaluate_threats() const;
    template<Color Us>
    TaperedScore evaluate_passed() const;
    template<Color Us>
    TaperedScore evaluate_space() const;
    // Takes the score from White's side and returns a single value, still from White's side. It
    // needs material and pawns to be set but none of the attack maps, so it also works after a
    // lazy exit.
    Value winnable(TaperedScore score) const;

    void record(TraceTerm t, Color c, TaperedScore s) const {
        if constexpr (Tracing)
            trace->scores[t][c] = s;
    }
    void record(TraceTerm t, TaperedScore white, TaperedScore black) const {
        record(t, White, white);
        record(t, Black, black);
    }

    const Position& pos;
    EvalContext& ctx;
    TraceTable* trace;
    // Both entries come from the probe functions and are not freed here. They stay null until
    // compute() has fetched them.
    MaterialInfo* material = nullptr;
    PawnInfo* pawns = nullptr;
    Bitboard mobility_area[ColorCount] = {};
    TaperedScore mobility[ColorCount] = {ZeroScore, ZeroScore};
    // The AnyType slot is the union of the other slots filled so far for that colour. It is
    // complete only when every evaluate_pieces() call for that colour has run.
    Bitboard attacked_by[ColorCount][PieceTypeCount] = {};
    Bitboard attacked_twice[ColorCount] = {};
    // Indexed by the king's owner, while the three counters below are indexed by the attacking
    // side.
    Bitboard king_ring[ColorCount] = {};
    int king_attackers_count[ColorCount] = {};
    int king_attackers_weight[ColorCount] = {};
    int king_adjacent_attacks[ColorCount] = {};
};

// Seeds one side's maps with its king and pawn attacks and resets the counters of the enemy attack
// on its king. It must run for both colours before any evaluate_pieces() call, because that method
// reads the enemy king's ring and adds to counters set here.
template<bool Tracing>
template<Color Us>
void ClassicalEvaluator<Tracing>::init_side() {
    constexpr Color Them = ~Us;
    constexpr Direction Back = Us == White ? Down : Up;

    const Square ksq = pos.king_square(Us);
    const Bitboard double_attacks = pawn_double_attacks_bb<Us>(pos.pieces(Us, Pawn));
    // Own pawns that have a piece directly in front or still stand on their second or third rank.
    // Shifting all pieces back one rank marks the squares right behind them.
    const Bitboard low = pos.pieces(Us, Pawn) & (shift<Back>(pos.pieces()) | LowRanksMask[Us]);

    // Squares that count toward mobility. Own low or blocked pawns, king, queens and king blockers
    // are left out, as are squares enemy pawns attack; squares of other own pieces do count.
    mobility_area[Us] = ~(low | pos.pieces(Us, King, Queen) | pos.king_blockers(Us) | pawns->attacks(Them));

    attacked_by[Us][King] = attacks_from<King>(ksq);
    attacked_by[Us][Pawn] = pawns->attacks(Us);
    attacked_by[Us][AnyType] = attacked_by[Us][King] | attacked_by[Us][Pawn];
    // At this stage a square is hit twice either by two pawns or by the king and a pawn.
    // evaluate_pieces() adds the rest.
    attacked_twice[Us] = double_attacks | (attacked_by[Us][King] & attacked_by[Us][Pawn]);

    // Pulling the centre one step in from the edge keeps the ring at a full nine squares. A king
    // on g1 gives the centre g2 and the ring f1 to h3; a king on h1 gives the same ring.
    const Square centre = make_square(std::clamp(file_of(ksq), FileB, FileG), std::clamp(rank_of(ksq), Rank2, Rank7));
    king_ring[Us] = attacks_from<King>(centre) | square_bb(centre);

    // Counts ring squares hit by enemy pawns, not the pawns themselves. It has to come before the
    // ring is trimmed below, or squares covered by two own pawns would be missed.
    king_attackers_count[Them] = popcount(king_ring[Us] & pawns->attacks(Them));
    king_attackers_weight[Them] = 0;
    king_adjacent_attacks[Them] = 0;

    // A square guarded by two own pawns is no longer treated as part of the ring, so piece attacks
    // on it do not count.
    king_ring[Us] &= ~double_attacks;
}

// Scores all pieces of one kind and, on the way, extends the attack maps, mobility and king-attack
// counters. The returned score leaves mobility out; compute() adds that total once all kinds are
// done.
template<bool Tracing>
template<Color Us, PieceType Kind>
TaperedScore ClassicalEvaluator<Tracing>::evaluate_pieces() {
    constexpr Color Them = ~Us;
    constexpr Direction Back = Us == White ? Down : Up;
    constexpr Direction Push = pawn_push(Us);

    const Square ksq = pos.king_square(Us);
    // An outpost is held by an own pawn or has a pawn of either colour directly in front, and lies
    // outside the enemy pawns' attack span.
    const Bitboard outposts =
        OutpostRanksMask[Us] & (pawns->attacks(Us) | shift<Back>(pos.pieces(Pawn))) & ~pawns->attack_span(Them);
    const Bitboard targets = pos.pieces(Them) & ~pos.pieces(Pawn);

    TaperedScore score = ZeroScore;
    Bitboard own = pos.pieces(Us, Kind);
    while (own) {
        const Square s = pop_lsb(own);
        const Bitboard sq = square_bb(s);

        // Bishops look through queens of both colours, and rooks through queens and their own
        // rooks, so batteries count as attacks along the whole line. Toggling with ^ removes these
        // pieces because they are all part of the occupancy.
        Bitboard b = Kind == Bishop ? attacks_from<Bishop>(s, pos.pieces() ^ pos.pieces(Queen))
                     : Kind == Rook ? attacks_from<Rook>(s, pos.pieces() ^ pos.pieces(Queen) ^ pos.pieces(Us, Rook))
                                    : attacks_from<Kind>(s, pos.pieces());
        // A piece shielding its own king attacks only along the line through the king. A pinned
        // knight therefore ends up with no squares at all.
        if (pos.king_blockers(Us) & sq)
            b &= line_bb(ksq, s);

        // This must precede the two updates below. Once b had been merged into the union, each of
        // its squares would look attacked twice.
        attacked_twice[Us] |= attacked_by[Us][AnyType] & b;
        attacked_by[Us][Kind] |= b;
        attacked_by[Us][AnyType] |= b;

        if (b & king_ring[Them]) {
            ++king_attackers_count[Us];
            king_attackers_weight[Us] += AttackerWeight[Kind];
            // Counts hits on squares next to the enemy king itself, which can differ from the ring
            // when the king stands on an edge.
            king_adjacent_attacks[Us] += popcount(b & attacked_by[Them][King]);
        } else if (Kind == Rook && (file_bb(s) & king_ring[Them]))
            score += RookKingRingBonus;
        else if (Kind == Bishop && (attacks_from<Bishop>(s, pos.pieces(Pawn)) & king_ring[Them]))
            score += BishopKingRingBonus;

        const int mob = popcount(b & mobility_area[Us]);
        mobility[Us] += MobilityScore[Kind - Knight][mob];

        if constexpr (Kind == Knight || Kind == Bishop) {
            const Bitboard half = (sq & QueenSideMask) ? QueenSideMask : KingSideMask;
            // An edge-file knight outpost earns only the small bonus, one share per pawn on that
            // half, when the knight attacks no enemy piece other than pawns and at most one such
            // piece stands on its half of the board.
            if (Kind == Knight && (outposts & sq & EdgeFilesMask) && !(b & targets) && !more_than_one(targets & half))
                score += SideOutpostPawnBonus * popcount(pos.pieces(Pawn) & half);
            else if (outposts & sq)
                score += Kind == Knight ? KnightOutpostBonus : BishopOutpostBonus;
            else if (Kind == Knight && (b & outposts & ~pos.pieces(Us)))
                score += ReachableOutpostBonus;

            if (shift<Back>(pos.pieces(Pawn)) & sq)
                score += MinorShieldedBonus;

            score -= (Kind == Knight ? KnightDistancePenalty : BishopDistancePenalty) * distance(ksq, s);

            if constexpr (Kind == Bishop) {
                const Bitboard blocked = pos.pieces(Us, Pawn) & shift<Back>(pos.pieces());
                const Bitboard same_colour = pos.pieces(Us, Pawn) & ((sq & DarkSquares) ? DarkSquares : ~DarkSquares);
                // The penalty is a product: own pawns on the bishop's square colour, times blocked
                // own pawns on files c to f, plus one if no own pawn protects the bishop. Three
                // such pawns, two blocked and no protection give 3 * (2 + 1) = 9 shares. A
                // protected bishop with no blocked centre pawns loses nothing.
                score -= BishopPawnColorPenalty[edge_distance(file_of(s))] * popcount(same_colour)
                         * (popcount(blocked & CentreFilesMask) + !(attacked_by[Us][Pawn] & sq));

                // The rays are cast on an empty board, so enemy pawns count even behind other
                // pieces.
                score -= BishopPawnXRayPenalty * popcount(attacks_from<Bishop>(s) & pos.pieces(Them, Pawn));

                // Two centre squares are visible only along a long diagonal. Only pawns block the
                // view here, so a bishop on b2 qualifies when no pawn stands on c3 or d4.
                if (more_than_one(attacks_from<Bishop>(s, pos.pieces(Pawn)) & CentreMask))
                    score += CenterDiagonalBonus;

                // A bishop shut in its corner by its own pawn (only possible in Chess960).
                if (pos.is_chess960() && (s == relative_square(Us, A1) || s == relative_square(Us, H1))) {
                    // The one diagonal leading out of the corner: b2 from a1, g7 from h8. The
                    // larger penalty applies when the square in front of the pawn there is
                    // occupied too, so that the pawn cannot step aside by advancing.
                    const Direction d = Push + (file_of(s) == FileA ? Right : Left);
                    if (pos.piece_on(s + d) == make_piece(Us, Pawn))
                        score -= pos.piece_on(s + d + Push) != NoPiece ? BlockedCornerBishopPenalty
                                                                       : TrappedCornerBishopPenalty;
                }
            }
        }

        if constexpr (Kind == Rook) {
            const Bitboard file = file_bb(s);
            if (!(pos.pieces(Us, Pawn) & file))
                score += RookFileBonus[!(pos.pieces(Them, Pawn) & file)];
            else {
                if (pos.pieces(Us, Pawn) & shift<Back>(pos.pieces()) & file)
                    score -= RookClosedFilePenalty;

                if (mob <= BoxedRookMaxMobility) {
                    const File kf = file_of(ksq);
                    // True when the rook is on the edge side of its king. With the king on g1, a
                    // rook on h1 qualifies and one on f1 does not; with the king on c1, a rook on
                    // a1 or b1 does.
                    if ((kf < FileE) == (file_of(s) < kf)) {
                        const bool castling_left =
                            pos.castling_rights() & (Us == White ? WhiteCastling : BlackCastling);
                        score -= RookBoxedPenalty * (castling_left ? 1 : 2);
                    }
                }
            }
        }

        if constexpr (Kind == Queen) {
            // Pinned (or about to be): an enemy rook or bishop aims at the queen
            // through exactly one piece. Snipers do not screen one another.
            const Bitboard snipers =
                (attacks_from<Rook>(s) & pos.pieces(Them, Rook)) | (attacks_from<Bishop>(s) & pos.pieces(Them, Bishop));
            // Taking the snipers out keeps one of them from being counted as the blocker of
            // another.
            const Bitboard occupancy = pos.pieces() ^ snipers;
            Bitboard candidates = snipers;
            bool pinned = false;
            while (candidates && !pinned) {
                const Square q = pop_lsb(candidates);
                const Bitboard between = between_bb(s, q) & ~square_bb(q) & occupancy;
                // Zero pieces between means a direct attack, which this term leaves out; two or
                // more shield the queen well enough.
                pinned = between && !more_than_one(between);
            }
            if (pinned)
                score -= QueenPinnedPenalty;
        }
    }

    // The trace terms for bishops, rooks and queens must follow TraceKnights in piece-type order
    // for this arithmetic to hit the right row.
    record(TraceTerm(int(TraceKnights) + int(Kind) - int(Knight)), Us, score);
    return score;
}

// Starts from the pawn shelter and subtracts a penalty that grows with the square of the collected
// danger. It reads both sides' attack maps and mobility, so every evaluate_pieces() call must be
// finished first.
template<bool Tracing>
template<Color Us>
TaperedScore ClassicalEvaluator<Tracing>::evaluate_king() const {
    constexpr Color Them = ~Us;

    const Square ksq = pos.king_square(Us);
    TaperedScore score = pawns->template shelter_score<Us>(pos);

    // Squares the enemy attacks that this side defends at most once, and then only with its king
    // or queen.
    const Bitboard weak = attacked_by[Them][AnyType] & ~attacked_twice[Us]
                          & (~attacked_by[Us][AnyType] | attacked_by[Us][King] | attacked_by[Us][Queen]);
    // A checking square is safe for the enemy if it holds none of their pieces and is either
    // undefended, or weak and hit by them twice.
    const Bitboard safe = ~pos.pieces(Them) & (~attacked_by[Us][AnyType] | (weak & attacked_twice[Them]));

    // The own queen is made transparent, so a check that she merely blocks still counts.
    const Bitboard occupancy = pos.pieces() ^ pos.pieces(Us, Queen);
    const Bitboard rook_lines = attacks_from<Rook>(ksq, occupancy);
    const Bitboard bishop_lines = attacks_from<Bishop>(ksq, occupancy);

    int danger = 0;
    Bitboard unsafe = 0;

    const Bitboard rook_checks = rook_lines & attacked_by[Them][Rook] & safe;
    // A safe check adds danger at once. Only when there is none are the contested squares
    // collected in unsafe, where a square shared by several pieces still counts once.
    if (rook_checks)
        danger += SafeCheckWeight[Rook][more_than_one(rook_checks)];
    else
        unsafe |= rook_lines & attacked_by[Them][Rook];

    // Squares already available for a safe rook check are left out, and below the bishop skips
    // safe queen checks, so one square is not paid for twice. Squares the defending queen covers
    // do not count for the enemy queen either.
    const Bitboard queen_checks =
        (rook_lines | bishop_lines) & attacked_by[Them][Queen] & safe & ~attacked_by[Us][Queen] & ~rook_checks;
    if (queen_checks)
        danger += SafeCheckWeight[Queen][more_than_one(queen_checks)];

    const Bitboard bishop_checks = bishop_lines & attacked_by[Them][Bishop] & safe & ~queen_checks;
    if (bishop_checks)
        danger += SafeCheckWeight[Bishop][more_than_one(bishop_checks)];
    else
        unsafe |= bishop_lines & attacked_by[Them][Bishop];

    const Bitboard knight_checks = attacks_from<Knight>(ksq) & attacked_by[Them][Knight];
    if (knight_checks & safe)
        danger += SafeCheckWeight[Knight][more_than_one(knight_checks & safe)];
    else
        unsafe |= knight_checks;

    const Bitboard flank = KingFlankMask[file_of(ksq)] & CampMask[Us];
    const Bitboard flank_attacked = attacked_by[Them][AnyType] & flank;
    const Bitboard flank_attacked_twice = flank_attacked & attacked_twice[Them];
    // Squares attacked twice count double: 10 attacked squares, 4 of them twice, give 14, which
    // later adds 3 * 14 * 14 / 8 = 73 to the danger.
    const int flank_attack = popcount(flank_attacked) + popcount(flank_attacked_twice);
    const int flank_defense = popcount(attacked_by[Us][AnyType] & flank);

    // The attacker count multiplies the summed weights, so attackers reinforce each other: one
    // knight alone gives 1 * 81, two give 2 * 162 = 324. Pawn hits raise the count but carry no
    // weight, so without pieces they add nothing. At this point score still holds the shelter
    // alone, which the shelter term below depends on.
    danger += king_attackers_count[Them] * king_attackers_weight[Them]
              + KingRingWeakWeight * popcount(king_ring[Us] & weak) + UnsafeCheckWeight * popcount(unsafe)
              + KingBlockerWeight * popcount(pos.king_blockers(Us)) + KingAdjacentWeight * king_adjacent_attacks[Them]
              + FlankAttackWeight * flank_attack * flank_attack / 8 + mg_part(mobility[Them] - mobility[Us])
              - NoEnemyQueenRelief * !pos.pieces(Them, Queen)
              - KnightDefenderRelief * bool(attacked_by[Us][Knight] & attacked_by[Us][King])
              - ShelterDangerWeight * mg_part(score) / 8 - FlankDefenseWeight * flank_defense + KingDangerOffset;

    // A danger of 1000 costs 1000000 / 4096 = 244 in the middlegame and 1000 / 16 = 62 in the
    // endgame.
    if (danger > KingDangerThreshold)
        score -= pack_score(danger * danger / KingDangerMgDivisor, danger / KingDangerEgDivisor);

    // Pawns of either colour count here, over the full length of the flank files rather than the
    // camp alone.
    if (!(pos.pieces(Pawn) & KingFlankMask[file_of(ksq)]))
        score -= EmptyFlankPenalty;

    score -= FlankAttackPenalty * flank_attack;

    record(TraceKingSafety, Us, score);
    return score;
}

// Rewards attacks on enemy pieces and squares. It relies on complete attack maps for both colours.
template<bool Tracing>
template<Color Us>
TaperedScore ClassicalEvaluator<Tracing>::evaluate_threats() const {
    constexpr Color Them = ~Us;
    constexpr Direction Push = pawn_push(Us);
    constexpr Bitboard Rank3Mask = rank_bb(relative_rank(Us, Rank3));

    TaperedScore score = ZeroScore;

    const Bitboard non_pawn = pos.pieces(Them) & ~pos.pieces(Them, Pawn);
    // Squares the enemy holds firmly: guarded by a pawn, or attacked twice by them and not by this
    // side.
    const Bitboard strong = attacked_by[Them][Pawn] | (attacked_twice[Them] & ~attacked_twice[Us]);
    const Bitboard defended = non_pawn & strong;
    const Bitboard weak = pos.pieces(Them) & ~strong & attacked_by[Us][AnyType];

    if (defended | weak) {
        // Minor pieces also score against firmly protected pieces other than pawns, whereas rooks
        // and the king below score only against weak targets.
        Bitboard b = (defended | weak) & (attacked_by[Us][Knight] | attacked_by[Us][Bishop]);
        while (b)
            score += MinorThreatScore[type_of(pos.piece_on(pop_lsb(b)))];

        b = weak & attacked_by[Us][Rook];
        while (b)
            score += RookThreatScore[type_of(pos.piece_on(pop_lsb(b)))];

        if (weak & attacked_by[Us][King])
            score += KingThreatBonus;

        // A weak target hangs if nothing protects it, or if it is not a pawn and this side attacks
        // it twice.
        b = ~attacked_by[Them][AnyType] | (non_pawn & attacked_twice[Us]);
        score += HangingBonus * popcount(weak & b);

        score += QueenOnlyDefenderBonus * popcount(weak & attacked_by[Them][Queen]);
    }

    score += RestrictionBonus * popcount(attacked_by[Them][AnyType] & ~strong & attacked_by[Us][AnyType]);

    const Bitboard safe = ~attacked_by[Them][AnyType] | attacked_by[Us][AnyType];

    // The count is of pieces attacked, not of attacking pawns, so a piece forked by two pawns
    // counts once.
    Bitboard b = pawn_attacks_bb<Us>(pos.pieces(Us, Pawn) & safe) & non_pawn;
    score += SafePawnThreatBonus * popcount(b);

    b = shift<Push>(pos.pieces(Us, Pawn)) & ~pos.pieces();
    // Single pushes that land on the third rank may go one further, which covers the double step:
    // a pawn on e2 adds e4 only if both e3 and e4 are empty.
    b |= shift<Push>(b & Rank3Mask) & ~pos.pieces();
    b &= ~attacked_by[Them][Pawn] & safe;
    b = pawn_attacks_bb<Us>(b) & non_pawn;
    score += PawnPushThreatBonus * popcount(b);

    // With several enemy queens the single square taken from lsb() would not stand for them all,
    // so the term is skipped.
    if (popcount(pos.pieces(Them, Queen)) == 1) {
        // Harassing the queen is worth double when this side has no queen of its own.
        const int factor = pos.pieces(Us, Queen) ? 1 : 2;
        const Square q = lsb(pos.pieces(Them, Queen));
        const Bitboard queen_safe = mobility_area[Us] & ~pos.pieces(Us, Pawn) & ~strong;

        // Knight moves are symmetric, so these are squares from which a knight could attack the
        // queen on the following move.
        b = attacked_by[Us][Knight] & attacks_from<Knight>(q);
        score += KnightQueenThreatBonus * factor * popcount(b & queen_safe);

        b = (attacked_by[Us][Bishop] & attacks_from<Bishop>(q, pos.pieces()))
            | (attacked_by[Us][Rook] & attacks_from<Rook>(q, pos.pieces()));
        // The slider that would move to the square accounts for one attack, so requiring two means
        // another piece backs it up there.
        score += SliderQueenThreatBonus * factor * popcount(b & queen_safe & attacked_twice[Us]);
    }

    record(TraceThreats, Us, score);
    return score;
}

// Scores each passed pawn by rank and, from its fourth rank on, by king distances and by how free
// its path is. It needs the full attack maps of both sides.
template<bool Tracing>
template<Color Us>
TaperedScore ClassicalEvaluator<Tracing>::evaluate_passed() const {
    constexpr Color Them = ~Us;
    constexpr Direction Push = pawn_push(Us);
    constexpr Direction Back = Us == White ? Down : Up;

    TaperedScore score = ZeroScore;

    Bitboard b = pawns->passed(Us);
    // Candidates with an enemy pawn directly in front of them.
    const Bitboard blocked_passers = b & shift<Back>(pos.pieces(Them, Pawn));
    if (blocked_passers) {
        // A blocked candidate still counts when a neighbour can push up beside it.
        const Bitboard pushers =
            shift<Push>(pos.pieces(Us, Pawn)) & ~pos.pieces(Them) & (~attacked_twice[Them] | attacked_by[Us][AnyType]);
        // Unblocked passers always survive this mask. A blocked one survives only if an adjacent
        // file offers a usable push to its own rank.
        b &= ~blocked_passers | shift<Left>(pushers) | shift<Right>(pushers);
    }

    while (b) {
        const Square s = pop_lsb(b);
        const Rank r = relative_rank(Us, s);
        TaperedScore bonus = PassedRankScore[r];

        if (r > Rank3) {
            const int w = PassedWeightSlope * r - PassedWeightOffset;
            const Square block = s + Push;

            const auto king_distance = [&](Color c, Square to) {
                // Beyond five steps a king counts as equally far away, which bounds the term.
                return std::min(distance(pos.king_square(c), to), KingDistanceCap);
            };
            // Endgame half only. On the sixth rank, with the enemy king five steps from the block
            // square and the own king one, this is (5 * 19 / 4 - 1 * 2) * 12 = (23 - 2) * 12 =
            // 252.
            bonus += pack_score(0, (king_distance(Them, block) * EnemyKingDistanceWeight / 4
                                    - king_distance(Us, block) * OwnKingDistanceWeight)
                                       * w);

            // On the seventh rank the block square is already the last rank, and one more push
            // would index outside the distance table.
            if (r != Rank7)
                bonus -= pack_score(0, king_distance(Us, block + Push) * w);

            if (pos.piece_on(block) == NoPiece) {
                const Bitboard to_queen = forward_file_bb(Us, s);
                // Starts with every square ahead on the pawn's own and neighbouring files. Unless
                // an enemy rook or queen stands behind the pawn on its file, this is narrowed to
                // squares the enemy attacks or occupies.
                Bitboard unsafe = passed_pawn_span(Us, s);
                const Bitboard behind = forward_file_bb(Them, s) & pos.pieces(Rook, Queen);

                if (!(pos.pieces(Them) & behind))
                    unsafe &= attacked_by[Them][AnyType] | pos.pieces(Them);

                // The tests run from best case to worst and the first match wins: nothing unsafe,
                // unsafe squares all covered by own pawns, a clear file to promotion, a clear next
                // square.
                int k = !unsafe                              ? FreePathBonus
                        : !(unsafe & ~attacked_by[Us][Pawn]) ? SafePathBonus
                        : !(unsafe & to_queen)               ? SafeQueeningFileBonus
                        : !(unsafe & square_bb(block))       ? SafeBlockSquareBonus
                                                             : 0;
                if ((pos.pieces(Us) & behind) || (attacked_by[Us][AnyType] & square_bb(block)))
                    k += SupportedPathBonus;

                // A free and supported path on the sixth rank adds (36 + 5) * 12 = 492 to both
                // halves.
                bonus += pack_score(k * w, k * w);
            }
        }

        // The deduction is multiplied by edge_distance, so it does not apply equally to every
        // file.
        score += bonus - PassedEdgePenalty * edge_distance(file_of(s));
    }

    record(TracePassed, Us, score);
    return score;
}

// Middlegame bonus for safe room behind the own pawns in the centre files. With little piece
// material left it returns zero early and records nothing.
template<bool Tracing>
template<Color Us>
TaperedScore ClassicalEvaluator<Tracing>::evaluate_space() const {
    constexpr Color Them = ~Us;

    if (pos.piece_material() < SpaceMaterialLimit)
        return ZeroScore;

    const Bitboard safe = SpaceMask[Us] & ~pos.pieces(Us, Pawn) & ~attacked_by[Them][Pawn];

    // Squares up to three behind an own pawn.
    constexpr Direction Back = Us == White ? Down : Up;
    Bitboard behind = pos.pieces(Us, Pawn);
    // This step covers the pawn's square and the one behind it; moving both back by two then fills
    // the second and third squares behind.
    behind |= shift<Back>(behind);
    behind |= shift<Back + Back>(behind);

    // Safe squares behind a pawn that no enemy piece attacks are counted a second time.
    const int bonus = popcount(safe) + popcount(behind & safe & ~attacked_by[Them][AnyType]);
    // All own men count, pawns and king included. Twelve men and four blocked pawns give 12 - 3 +
    // 4 = 13, so a bonus of 10 becomes 10 * 13 * 13 / 16 = 105.
    const int weight = popcount(pos.pieces(Us)) - SpacePieceOffset + std::min(pawns->blocked_count(), SpaceBlockedCap);
    const TaperedScore score = pack_score(bonus * weight * weight / SpaceDivisor, 0);

    record(TraceSpace, Us, score);
    return score;
}

// Adjusts both halves by how hard the position is to win, scales the endgame half toward a draw,
// and interpolates between the halves by game phase.
template<bool Tracing>
Value ClassicalEvaluator<Tracing>::winnable(TaperedScore score) const {
    const Square wk = pos.king_square(White);
    const Square bk = pos.king_square(Black);
    const Bitboard all_pawns = pos.pieces(Pawn);

    // File distance between the kings plus White's rank minus Black's. Kings on g1 and g8 give 0 -
    // 7 = -7; the value turns positive as the kings pass each other.
    const int outflanking = std::abs(file_of(wk) - file_of(bk)) + (rank_of(wk) - rank_of(bk));
    const bool both_flanks = (all_pawns & QueenSideMask) && (all_pawns & KingSideMask);
    const bool almost_unwinnable = outflanking < 0 && !both_flanks;
    const bool infiltration = rank_of(wk) > Rank4 || rank_of(bk) < Rank5;

    const int complexity = PassedComplexity * popcount(pawns->passed(White) | pawns->passed(Black))
                           + PawnComplexity * popcount(all_pawns) + OutflankingComplexity * outflanking
                           + BothFlanksComplexity * both_flanks + InfiltrationComplexity * infiltration
                           + PawnEndingComplexity * !pos.piece_material()
                           - AlmostUnwinnableComplexity * almost_unwinnable - ComplexityOffset;

    Value mg = mg_part(score), eg = eg_part(score);
    // The clamp holds the change between -|mg| and 0, so this half can shrink to zero but neither
    // grow nor change sign.
    const int u = sign_of(mg) * std::clamp(complexity + MgComplexityMargin, -std::abs(mg), 0);
    // Unlike the middlegame half, this one may grow, but it still cannot cross zero. With eg at
    // -80, a complexity of -110 gives v = 80 and leaves 0, while a complexity of 30 gives -110.
    const int v = sign_of(eg) * std::max(complexity, -std::abs(eg));
    mg += u;
    eg += v;

    // An endgame half of exactly zero picks Black, which does no harm because any scale times zero
    // is zero.
    const Color strong = eg > 0 ? White : Black;
    const Color weak = ~strong;
    int scale = material->scale_factor(pos, strong);

    // A factor set by the material entry takes precedence; the cases below apply only when it
    // reports the normal scale.
    if (scale == NormalScale) {
        const Bitboard bishops = pos.pieces(Bishop);
        const Bitboard strong_pawns = pos.pieces(strong, Pawn);
        if (popcount(pos.pieces(White, Bishop)) == 1 && popcount(pos.pieces(Black, Bishop)) == 1
            && bool(bishops & DarkSquares) && bool(bishops & ~DarkSquares)) {
            // With only bishops and pawns left the scale depends on the stronger side's passers:
            // two of them give 18 + 4 * 2 = 26. Otherwise it depends on how many men that side
            // has.
            if (pos.piece_material(White) == BishopValueMg && pos.piece_material(Black) == BishopValueMg)
                scale = OppositeBishopsScale + OppositeBishopsPasserScale * popcount(pawns->passed(strong));
            else
                scale = OppositeBishopsPiecesBase + OppositeBishopsPieceScale * popcount(pos.pieces(strong));
        } else if (pos.piece_material(White) == RookValueMg && pos.piece_material(Black) == RookValueMg
                   && popcount(strong_pawns) - popcount(pos.pieces(weak, Pawn)) <= 1
                   && bool(strong_pawns & KingSideMask) != bool(strong_pawns & QueenSideMask)
                   && (attacks_from<King>(pos.king_square(weak)) & pos.pieces(weak, Pawn)))
            scale = RookEndingScale;
        else if (popcount(pos.pieces(Queen)) == 1) {
            const Color without = pos.pieces(White, Queen) ? Black : White;
            // The scale rises with the minor pieces of the side that has no queen.
            scale = LoneQueenScale + LoneQueenMinorScale * popcount(pos.pieces(without, Knight, Bishop));
        } else
            scale = std::min(int(NormalScale), PawnsScaleBase + PawnsScaleStep * popcount(strong_pawns))
                    - OneFlankScalePenalty * !both_flanks;

        // Every case loses the one-flank penalty here, so the pawn case above
        // loses it twice: the design means that, it is no slip.
        scale -= OneFlankScalePenalty * !both_flanks;
    }

    const int phase = material->phase();
    // Only the endgame half is scaled. A phase of MaxPhase removes it altogether, and a phase of 0
    // leaves it alone in the sum.
    const int endgame = eg * (MaxPhase - phase) * scale / NormalScale;
    // Dividing by both factors at once rounds only here. With phase 64, normal scale, mg 100 and
    // eg 50 the sum is 9600; 9600 / 2048 = 4, and the result is 64 rather than 75.
    const Value value = (endgame + mg * phase) / (MaxPhase * ValueGrain) * ValueGrain;

    if constexpr (Tracing) {
        // Records what this method changed, measured against the incoming score, so the
        // winnability row accounts for both the complexity shift and the scaling.
        record(TraceWinnable, White, pack_score(u, eg * scale / NormalScale - eg_part(score)));
        record(TraceTotal, White, pack_score(mg, eg * scale / NormalScale));
    }
    return value;
}

// Runs the stages in order and leaves early where the score is already lopsided. The running score
// is from White's side until the last step.
template<bool Tracing>
Value ClassicalEvaluator<Tracing>::compute() {
    material = probe_material(pos, ctx.material);
    // A specialised evaluator replaces every other term, and its value is returned as it stands,
    // without the tempo bonus.
    if (material->has_value_evaluator())
        return material->evaluate(pos);

    TaperedScore score = pos.psq_total() + material->imbalance() + ctx.contempt;

    // Must come before init_side() and winnable(), which both read the pawn entry.
    pawns = probe_pawns(pos, ctx.pawns);
    score += pawns->score(White) - pawns->score(Black);

    const Value npm = pos.piece_material();
    const auto far_from_balance = [&](Value margin) {
        // The average of both halves is compared with a margin that grows with the material: 6400
        // of pieces widen it by 100. The lambda captures score by reference, so the second call
        // sees the terms added since the first.
        return std::abs(mg_part(score) + eg_part(score)) / 2 > margin + npm / 64;
    };

    record(TraceMaterial, White, pos.psq_total());
    record(TraceImbalance, White, material->imbalance());
    record(TracePawns, pawns->score(White), pawns->score(Black));

    if (!far_from_balance(LazyMargin1)) {
        // Both sides first, since the piece terms of one colour use the king ring and king attacks
        // of the other.
        init_side<White>();
        init_side<Black>();

        score += evaluate_pieces<White, Knight>();
        score -= evaluate_pieces<Black, Knight>();
        score += evaluate_pieces<White, Bishop>();
        score -= evaluate_pieces<Black, Bishop>();
        score += evaluate_pieces<White, Rook>();
        score -= evaluate_pieces<Black, Rook>();
        score += evaluate_pieces<White, Queen>();
        score -= evaluate_pieces<Black, Queen>();
        // Complete only now, after all four piece kinds of both colours have been scored.
        score += mobility[White] - mobility[Black];
        record(TraceMobility, mobility[White], mobility[Black]);

        // These terms read the finished attack maps, so they cannot move above the piece calls.
        score += evaluate_king<White>() - evaluate_king<Black>() + evaluate_passed<White>() - evaluate_passed<Black>();

        if (!far_from_balance(LazyMargin2))
            score += evaluate_threats<White>() - evaluate_threats<Black>() + evaluate_space<White>()
                     - evaluate_space<Black>();
    }

    Value v = winnable(score);
    v = pos.side_to_move() == White ? v : -v;
    // Added after the sign change, so the bonus goes to the side to move whichever colour that is.
    return v + ClassicalTempo;
}

}  // namespace

Value classical_value(const Position& pos, EvalContext& ctx) {
    return ClassicalEvaluator<false>(pos, ctx, nullptr).compute();
}

Value traced_classical_value(const Position& pos, EvalContext& ctx, TraceTable& trace) {
    // Clearing first matters because an early return leaves some terms unwritten, and they would
    // otherwise keep values from an earlier position.
    trace = TraceTable{};
    return ClassicalEvaluator<true>(pos, ctx, &trace).compute();
}

}  // namespace Eval
}  // namespace Varnok
