#pragma once

// Annotating a game from the engine's searches: the evaluation and line after
// every move as a comment, a mark where the move loses against the engine's
// best, and a summary of the average loss per side.

#include <string>
#include <vector>

#include "pgn.h"
#include "worker.h"

namespace Varnok::Analyse {

struct AnnotateSettings {
    // Centipawn losses from which a move is marked "?!", "?" and "??".
    int inaccuracy = 50;
    int mistake = 100;
    int blunder = 300;
    // Scores are clamped to this many centipawns (a mate counts as much)
    // before losses are taken, so a won position does not rack up losses.
    int score_cap = 1000;
    std::string annotator;  // for the "Annotator" tag and the summary
    std::string settings;   // the run's limits and options, for the "Settings" tag
};

// The loss of each move in centipawns: the best move's score minus the played
// move's (the negated score of the position after it), never below 0, and 0
// when the engine would have played the same move. searches[i] is the search
// of the position before move i; the last one is of the final position.
std::vector<int> move_losses(const PlayedGame& played, const std::vector<SearchResult>& searches, int score_cap);

std::string loss_mark(int loss, const AnnotateSettings& settings);

// The annotated game in export form, with an "Item" tag holding its number
// and a "Settings" tag (when the settings are given).
std::string annotate_game(const PgnGame& game, const PlayedGame& played, const std::vector<SearchResult>& searches,
                          const AnnotateSettings& settings, int item);

}  // namespace Varnok::Analyse
