#pragma once

// The material and pawn caches an evaluation reads, one set for the whole
// test binary: evaluating through warm caches is what the search does, and
// the caches are large.

#include "evaluate.h"
#include "material.h"
#include "pawns.h"

namespace Varnok::Test {

// The shared context, its contempt reset to zero on every call.
inline Eval::EvalContext& eval_caches() {
    struct Caches {
        MaterialTable material;
        PawnTable pawns;
        TaperedScore contempt = ZeroScore;
        Eval::EvalContext context{material, pawns, contempt};
    };
    static Caches c;
    c.contempt = ZeroScore;
    return c.context;
}

}  // namespace Varnok::Test
