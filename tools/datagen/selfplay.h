#pragma once

// Self-play games for training data: the engine's own search at a fixed node
// budget per move, on the process-wide thread group (one search thread), from
// an opening line plus a few random legal plies. Every game's randomness comes
// from (seed, shard, game index) alone, so a resumed shard replays nothing and
// two shards never share a game.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "training_data.h"
#include "types.h"

namespace Varnok {
class Position;
}

namespace Varnok::DataGen {

struct SelfPlaySettings {
    std::int64_t nodes = 3000;  // per move, "go nodes" semantics
    int random_plies_min = 2;   // random legal plies after the opening line
    int random_plies_max = 6;
    Value max_start_imbalance = 400;  // a start beyond this |score| is redrawn
    int start_attempts = 8;           // redraws before a game is given up
    int min_record_ply = 16;          // earlier positions are not recorded
    int max_game_plies = 400;         // then the game is a draw
    // Adjudication, in engine units from White's view. About five pawns held
    // for four plies is already decided; playing it out costs time, not labels.
    Value win_score = 1000;
    int win_plies = 4;
    Value draw_score = 16;
    int draw_plies = 16;
    int draw_min_ply = 80;
};

// The result of a game played so far, judged from the search scores of the
// positions in order (White's view). Decisive once |score| stayed at or above
// win_score with one sign for win_plies plies in a row; drawn once |score|
// stayed at most draw_score for draw_plies plies in a row, all at or after
// game ply draw_min_ply.
class Adjudicator {
public:
    explicit Adjudicator(const SelfPlaySettings& rules) : settings(rules) {}

    // Returns +1 (White wins), 0 (draw) or -1 once the game is decided.
    std::optional<int> observe(Value white_score, int game_ply);

private:
    const SelfPlaySettings& settings;
    int white_streak = 0, black_streak = 0, quiet_streak = 0;
};

// Neither side can mate by any legal sequence: bare kings, or a single minor
// piece against a bare king, or bishops only, all on squares of one colour.
bool insufficient_material(const Position& pos);

// The lines of an EPD or FEN file (board, side, castling, en passant, and
// optional counters). Lines the engine cannot play from are skipped; the
// count of skipped lines goes to skipped when given. Throws
// std::runtime_error when the file cannot be read or holds no usable line.
std::vector<std::string> load_openings(const std::string& path, int* skipped = nullptr);

// The generator state of one game.
std::uint64_t game_seed(std::uint64_t seed, std::uint64_t shard, std::uint64_t game_index);

struct GameRecord {
    std::vector<Training::PackedPosition> positions;
    int white_result = 0;  // +1, 0, -1
    int plies = 0;         // searched plies
    std::string end_reason;
};

// Plays one game with the thread group, which must hold one thread and no
// running search. The transposition table is cleared first.
GameRecord play_game(const std::vector<std::string>& openings, const SelfPlaySettings& settings,
                     std::uint64_t game_seed_value);

}  // namespace Varnok::DataGen
