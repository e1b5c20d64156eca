/*
 * Turns packed training positions into active input features, runs the float network forwards and
 * backwards over them, and stores whole models on disk. A position goes through extract_features
 * and then forward, which fills an Activations; backward reads that same Activations, so it has to
 * follow a forward call on the same, unchanged model. The parameters live in the three vectors of
 * Model, the dense ones addressed through the offsets of model.h. No function here keeps state
 * between calls, and the gradients land in buffers that belong to the caller.
 */
#include "model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>

#include "atomic_file.h"
#include "nnue/features.h"

namespace Varnok::Training {

namespace {

float clip01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A dot product in eight interleaved partial sums, added in a fixed order:
// the compiler may keep each sum in a vector lane without reordering anything,
// so every build computes exactly the same value. n is a multiple of 8.
float dot(const float* a, const float* b, int n) {
    constexpr int Lanes = 8;
    float partial[Lanes] = {};
    // The callers pass lengths of 512 and 32, giving 64 or 4 products per lane; any other
    // remainder modulo 8 would read past both arrays.
    for (int i = 0; i < n; i += Lanes)
        for (int l = 0; l < Lanes; ++l)
            partial[l] += a[i + l] * b[i + l];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
           + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

}  // namespace

PositionFeatures extract_features(const PackedPosition& record, bool mirrored) {
    std::array<Square, 32> squares{};
    std::array<Piece, 32> pieces{};
    std::array<Square, ColorCount> kings{A1, A1};
    int n = 0;
    // Clearing the lowest set bit visits the occupied squares in ascending order, and the n-th of
    // them owns the n-th nibble of pieces, low nibble first: n = 5 is the high half of byte 2. The
    // bound of 32 keeps a malformed record inside the arrays.
    for (std::uint64_t occ = record.occupied; occ && n < 32; occ &= occ - 1, ++n) {
        squares[n] = Square(std::countr_zero(occ));
        pieces[n] = Piece((record.pieces[n / 2] >> (4 * (n % 2))) & 0xF);
        if (type_of(pieces[n]) == King)
            kings[color_of(pieces[n])] = squares[n];
    }
    const Color us = (record.flags & BlackToMoveFlag) ? Black : White;
    // Reversing the files commutes with Black's 180-degree turn, so the
    // engine's numbering of the mirrored squares is the mirrored feature.
    const int flip = mirrored ? 7 : 0;
    PositionFeatures f;
    for (int half = 0; half < 2; ++half) {
        const Color persp = half == 0 ? us : ~us;
        // XOR with 7 reverses the file bits and leaves the rank alone, so square 0 becomes 7. King
        // and pieces must be flipped alike or the feature would mix two boards.
        const Square king = Square(kings[persp] ^ flip);
        // Piece offset plus square stays below 641, so the division leaves the king block.
        f.king_base[half] =
            Eval::NNUE::half_kp_index(persp, king, NoPiece, A1) / PieceSquareFeatures * PieceSquareFeatures;
        int count = 0;
        for (int i = 0; i < n && count < MaxActiveFeatures; ++i) {
            // A zero offset marks a piece that has no feature row; entry 0 of each king block
            // stays inactive.
            if (Eval::NNUE::feature_piece_offset(persp, pieces[i]) == 0)
                continue;
            const int index = Eval::NNUE::half_kp_index(persp, king, pieces[i], Square(squares[i] ^ flip));
            // Only the remainder within the king block is kept: index 1300 splits into base 1282
            // (2 x 641) and piece_square 18, which fits 16 bits and also names the factoriser row.
            f.piece_square[half][count++] = std::uint16_t(index - f.king_base[half]);
        }
        // Both halves share one count, the second pass overwriting the first, so the two
        // perspectives must skip the same pieces.
        f.count = count;
    }
    return f;
}

// Integer arithmetic throughout, so the division truncates: two pawns, npm 0 and a counter of 10
// give 1008 / 32 = 31, then 31 + 580 - 40 = 571. Every piece that is not a pawn, kings included,
// adds its middlegame table value to npm.
int material_scale(const PackedPosition& record) {
    int pawns = 0, npm = 0;
    int n = std::popcount(record.occupied);
    for (int i = 0; i < n && i < 32; ++i) {
        Piece pc = Piece((record.pieces[i / 2] >> (4 * (i % 2))) & 0xF);
        if (type_of(pc) == Pawn)
            ++pawns;
        else
            npm += MaterialValue[Middlegame][pc];
    }
    return (504 * pawns + npm) / 32 + 580 - 4 * record.fifty_move_counter;
}

// All draws come from one generator, so the order of the loops is part of what a seed means:
// swapping two of them gives a different model for the same seed.
Model Model::initial(std::uint64_t seed) {
    Model m;
    SeededRandom rng(seed);
    // Maps a draw from [0, 1) to [-limit, limit): 0.75 with limit 0.03 gives 0.015.
    auto uniform = [&](float limit) { return float((2 * rng.uniform() - 1) * limit); };
    // About 30 active rows per half: keep their sum's spread near 0.1 around a bias in the middle of 0..1.
    for (float& w : m.input_weights)
        w = uniform(0.03f);
    for (int i = 0; i < HalfSize; ++i)
        m.dense[InputBiasOffset + i] = 0.25f + uniform(0.1f);
    // A uniform draw within +-L has variance L * L / 3, so this limit gives each weight variance 1
    // / HiddenInputs, whatever the layer width. It is about 0.077 here and about 0.31 for the 32
    // inputs of the next layer.
    for (int i = 0; i < Hidden1Size * HiddenInputs; ++i)
        m.dense[Hidden1WeightOffset + i] = uniform(std::sqrt(3.0f / HiddenInputs));
    for (int i = 0; i < Hidden1Size; ++i)
        m.dense[Hidden1BiasOffset + i] = 0.3f + uniform(0.1f);
    for (int i = 0; i < Hidden2Size * Hidden1Size; ++i)
        m.dense[Hidden2WeightOffset + i] = uniform(std::sqrt(3.0f / Hidden1Size));
    for (int i = 0; i < Hidden2Size; ++i)
        m.dense[Hidden2BiasOffset + i] = 0.3f + uniform(0.1f);
    for (int i = 0; i < Hidden2Size; ++i)
        m.dense[OutputWeightOffset + i] = uniform(0.05f);
    m.dense[OutputBiasOffset] = 0;
    return m;
}

void Model::fold_factors() {
    for (int f = 0; f < InputFeatures; ++f) {
        float* row = &input_weights[std::size_t(f) * HalfSize];
        // The remainder finds the shared row: feature 1300 takes factoriser row 18, as do 18, 659
        // and the other king squares' versions of it.
        const float* factor = &factor_weights[std::size_t(f % PieceSquareFeatures) * HalfSize];
        for (int i = 0; i < HalfSize; ++i)
            row[i] = row[i] + factor[i];
    }
    // Cleared only after the loop, since every factor row is read 64 times. Left in place, it
    // would count twice in forward; once zero, a second fold changes nothing.
    std::fill(factor_weights.begin(), factor_weights.end(), 0.0f);
}

// Biases and input-layer rows keep their full precision. A hidden weight of 0.3 becomes 19 / 64 =
// 0.296875, and 2.0 would be 128 steps, so it is held at 127 / 64.
void round_to_engine_steps(std::vector<float>& dense) {
    auto round_range = [&](std::size_t offset, std::size_t count, float scale) {
        for (std::size_t i = offset; i < offset + count; ++i)
            dense[i] = float(std::clamp(std::lround(double(dense[i]) * double(scale)), -127l, 127l)) / scale;
    };
    round_range(Hidden1WeightOffset, std::size_t(Hidden1Size) * HiddenInputs, HiddenWeightScale);
    round_range(Hidden2WeightOffset, std::size_t(Hidden2Size) * Hidden1Size, HiddenWeightScale);
    round_range(OutputWeightOffset, Hidden2Size, OutputWeightScale);
}

void forward(const Model& model, const PositionFeatures& features, Activations& act) {
    const float* dense = model.dense.data();
    // The rows are scattered over 42 MB: ask for a few of them ahead of use.
    constexpr int Ahead = 3;
    auto row_of = [&](int half, int k) {
        return &model.input_weights[std::size_t(features.feature(half, k)) * HalfSize];
    };
    // One request per 16 floats, that is 64 bytes, covers the whole row. The check on k matters
    // for positions with fewer than Ahead features.
    auto prefetch = [&](int half, int k) {
        if (k >= features.count)
            return;
        const float* row = row_of(half, k);
        for (int i = 0; i < HalfSize; i += 16)
            __builtin_prefetch(row + i);
    };
    // The loop below asks only for rows three places on, so the first three of half 0 need their
    // own request.
    for (int k = 0; k < Ahead; ++k)
        prefetch(0, k);
    for (int half = 0; half < 2; ++half) {
        float* sum = act.sums[half].data();
        std::copy_n(dense + InputBiasOffset, HalfSize, sum);
        for (int k = 0; k < features.count; ++k) {
            if (k + Ahead < features.count)
                prefetch(half, k + Ahead);
            else if (half == 0)
                prefetch(1, k + Ahead - features.count);
            int ps = features.piece_square[half][k];
            const float* row = row_of(half, k);
            const float* factor = &model.factor_weights[std::size_t(ps) * HalfSize];
            // Row and factor added first, so a folded model sums exactly the same terms.
            for (int i = 0; i < HalfSize; ++i)
                sum[i] += row[i] + factor[i];
        }
        float* in = act.inputs.data() + half * HalfSize;
        for (int i = 0; i < HalfSize; ++i)
            in[i] = clip01(sum[i]);
    }
    // The sum before the clip is stored beside the clipped one because backward decides from it
    // whether a unit passes gradient.
    for (int j = 0; j < Hidden1Size; ++j) {
        const float* w = dense + Hidden1WeightOffset + j * HiddenInputs;
        act.hidden1[j] = dot(w, act.inputs.data(), HiddenInputs) + dense[Hidden1BiasOffset + j];
        act.active1[j] = clip01(act.hidden1[j]);
    }
    for (int j = 0; j < Hidden2Size; ++j) {
        const float* w = dense + Hidden2WeightOffset + j * Hidden1Size;
        act.hidden2[j] = dot(w, act.active1.data(), Hidden1Size) + dense[Hidden2BiasOffset + j];
        act.active2[j] = clip01(act.hidden2[j]);
    }
    act.output = dot(dense + OutputWeightOffset, act.active2.data(), Hidden2Size) + dense[OutputBiasOffset];
}

// Works from the output towards the inputs, each loop finishing the gradient that the next one
// consumes. Since dense gradients are added, the caller zeroes grad when a new batch starts;
// sum_gradient is overwritten each time.
void backward(const Model& model, const Activations& act, float output_gradient, float* grad,
              std::array<std::array<float, HalfSize>, 2>& sum_gradient) {
    const float* dense = model.dense.data();
    // A clipped unit passes gradient only strictly inside its range.
    auto passes = [](float v) { return v > 0.0f && v < 1.0f; };

    std::array<float, Hidden2Size> d2;
    grad[OutputBiasOffset] += output_gradient;
    for (int i = 0; i < Hidden2Size; ++i) {
        grad[OutputWeightOffset + i] += output_gradient * act.active2[i];
        // The weight above still learns from a unit clipped at 1, but nothing goes below it: with
        // output_gradient 0.5 and weight 0.2, d2 is 0.1 at hidden2 = 0.4 and 0 at hidden2 = 1.3.
        d2[i] = passes(act.hidden2[i]) ? output_gradient * dense[OutputWeightOffset + i] : 0.0f;
    }
    std::array<float, Hidden1Size> d1{};
    for (int j = 0; j < Hidden2Size; ++j) {
        // A zero gradient would add only zeros to the row, so skipping it saves work without
        // changing the result.
        if (d2[j] == 0.0f)
            continue;
        grad[Hidden2BiasOffset + j] += d2[j];
        float* g = grad + Hidden2WeightOffset + j * Hidden1Size;
        const float* w = dense + Hidden2WeightOffset + j * Hidden1Size;
        for (int i = 0; i < Hidden1Size; ++i) {
            g[i] += d2[j] * act.active1[i];
            d1[i] += d2[j] * w[i];
        }
    }
    alignas(32) std::array<float, HiddenInputs> d0{};
    for (int j = 0; j < Hidden1Size; ++j) {
        if (!passes(act.hidden1[j]) || d1[j] == 0.0f)
            continue;
        float d = d1[j];
        grad[Hidden1BiasOffset + j] += d;
        float* g = grad + Hidden1WeightOffset + j * HiddenInputs;
        const float* w = dense + Hidden1WeightOffset + j * HiddenInputs;
        for (int i = 0; i < HiddenInputs; ++i) {
            g[i] += d * act.inputs[i];
            d0[i] += d * w[i];
        }
    }
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < HalfSize; ++i) {
            float s = act.sums[half][i];
            float d = passes(s) ? d0[half * HalfSize + i] : 0.0f;
            sum_gradient[half][i] = d;
            // Both perspectives use the same input biases, so each bias collects the gradient of
            // both halves.
            grad[InputBiasOffset + i] += d;
        }
}

namespace {

constexpr char ModelMagic[8] = {'V', 'A', 'R', 'N', 'O', 'K', 'F', 'M'};
constexpr std::uint32_t ModelVersion = 1;

bool read_parameters(std::istream& in, std::vector<float>& v) {
    // The vector's size decides how much is read, so it must already have its final length; a
    // short read sets the stream's fail state.
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    return bool(in);
}

}  // namespace

bool save_model(const Model& model, int epochs_done, const std::string& path) {
    return Tools::write_atomically(path, [&](std::ostream& out) {
        // Header and floats are written as raw memory, so the file carries the byte order of the
        // machine that wrote it.
        std::uint32_t header[2] = {ModelVersion, std::uint32_t(epochs_done)};
        out.write(ModelMagic, sizeof ModelMagic);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        for (const std::vector<float>* v : {&model.input_weights, &model.factor_weights, &model.dense})
            out.write(reinterpret_cast<const char*>(v->data()), std::streamsize(v->size() * sizeof(float)));
        return bool(out);
    });
}

bool load_model(Model& model, int& epochs_done, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[8];
    std::uint32_t header[2];
    in.read(magic, sizeof magic);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // The stream state is tested first, because after a short read magic and header may hold
    // uninitialised bytes.
    if (!in || !std::equal(magic, magic + 8, ModelMagic) || header[0] != ModelVersion)
        return false;
    Model loaded;
    // The order of the vectors must match save_model, as nothing in the file separates them.
    for (std::vector<float>* v : {&loaded.input_weights, &loaded.factor_weights, &loaded.dense})
        if (!read_parameters(in, *v))
            return false;
    // Bytes left over mean that the file does not have this layout, even though all the reads
    // succeeded.
    if (in.peek() != std::char_traits<char>::eof())
        return false;
    model = std::move(loaded);
    epochs_done = int(header[1]);
    return true;
}

float evaluate(const Model& model, const PositionFeatures& features) {
    Activations act;
    forward(model, features, act);
    // An output of 0.1 becomes about 100.8, as OutputScale is 1008.0625.
    return OutputScale * act.output;
}

}  // namespace Varnok::Training
