#pragma once

// Material cache. Everything the evaluation needs that depends only on how
// many pieces of each kind each side has (a specialised evaluator, scaling
// functions and default scale factors, the game phase and the imbalance) is
// computed once per material configuration. The per-thread table has 8192
// entries indexed by the low 13 bits of the material key; a new configuration
// simply overwrites the entry it lands on.

#include <cstddef>
#include <cstdint>

#include "misc.h"
#include "types.h"

namespace Varnok {

class Position;
template<typename T>
struct EndgameBase;
enum ScaleFactor : int;  // endgame.h

inline constexpr int PhaseMidgame = 128;

struct MaterialInfo {
    // A value evaluator replaces the whole classical evaluation.
    bool has_value_evaluator() const { return evaluation != nullptr; }
    Value evaluate(const Position& pos) const;

    TaperedScore imbalance() const { return imbalance_score; }
    int phase() const { return game_phase; }

    // Scale for the endgame half when `strong` is ahead: the scaling function's
    // verdict, or the default factor when there is none or it has no opinion.
    ScaleFactor scale_factor(const Position& pos, Color strong) const;

    Key key;
    const EndgameBase<Value>* evaluation;
    const EndgameBase<ScaleFactor>* scaling[ColorCount];  // by the function's strong side
    TaperedScore imbalance_score;                         // White minus Black
    std::int16_t game_phase;                              // 0 bare endgame .. 128 full middlegame
    std::uint8_t factor[ColorCount];
};

// Owned by one search thread.
using MaterialTable = KeyedCache<MaterialInfo, 8192>;

// The entry of the position's material configuration, computed on a miss. The
// pointer stays valid until a configuration with the same low key bits is probed.
MaterialInfo* probe_material(const Position& pos, MaterialTable& table);

}  // namespace Varnok
