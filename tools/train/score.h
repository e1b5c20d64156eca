#pragma once

// Scoring evaluations on held-out positions against the training target.
//
// Three evaluators are compared on the same positions: the search score
// stored in the record (the best any static evaluation could hope to match),
// the network, and the hand-written evaluation. Both static evaluations are
// the engine's own: the record is set up as a Position from its FEN, the
// network value is scaled and damped as the search sees it
// (scaled_network_value, then damp_and_clamp) and the hand-written value is
// what evaluate_position gives with the network switched off.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "training_data.h"

namespace Varnok::Training {

// Bands of |search score| in pawns of 208 engine units: [0, 0.5), [0.5, 2),
// [2, 4), [4, ...).
inline constexpr int ScoreBands = 4;
// The default target of "train score": fixed, so figures stay comparable
// whatever a training run used.
inline constexpr double ScoreBlend = 0.7;
inline constexpr double ScoreScale = 220;
inline constexpr std::array<double, ScoreBands + 1> ScoreBandPawns = {0.0, 0.5, 2.0, 4.0, 1e9};

struct EvaluatorFigures {
    std::size_t positions = 0;
    double loss = 0;      // mean of (sigmoid(value / scale) - target)^2
    double mae_cp = 0;    // mean |value - search score| in centipawns
    double slope = 0;     // least squares of value on search score through 0: 1 is the search's own scale
};

struct ScoreTable {
    std::size_t positions = 0;
    // Index 0 the search score, 1 the network (empty without one), 2 the hand-written evaluation.
    std::array<EvaluatorFigures, 3> total;
    std::array<std::array<EvaluatorFigures, 3>, ScoreBands> bands;
};

// The engine's static values of a record, side to move's view (engine units).
struct StaticValues {
    Value network;
    Value classical;
};
// The network must be loaded (Eval::NNUE::load_network) when with_network is set.
StaticValues static_values(const PackedPosition& record, bool with_network);

// Scores the records with the loaded network (with_network) and the
// hand-written evaluation on `threads` threads; the order of sums is fixed,
// so the figures do not depend on the thread count.
ScoreTable score_records(std::span<const PackedPosition> records, double blend, double sigmoid_scale,
                         bool with_network, int threads);

// The scale s that makes sigmoid(score / s) the best least-squares forecast
// of the game result (win 1, draw 1/2, loss 0) over the records; 0 for none.
double fitted_sigmoid_scale(std::span<const PackedPosition> records);

// Game phases by the number of knights, bishops, rooks and queens on the
// board: 0-2, 3-6, 7-10, 11-14 (more counts as 11-14).
inline constexpr int PhaseBands = 4;
int phase_band(const PackedPosition& record);
extern const std::array<const char*, PhaseBands> PhaseBandNames;

// The table as "train score" prints it.
std::string format_score_table(const ScoreTable& table, double blend, double sigmoid_scale);

// "train score --data FILE [--data FILE ...] [--net NET] [--blend X] [--scale X] ...": prints the
// table and the fitted scales; returns the process's exit status.
int score_command(int argc, char** argv);

}  // namespace Varnok::Training
