#pragma once

// The floating-point twin of the engine's network, as the trainer holds it.
//
// Inputs are HalfKP(Friend) features: for each perspective, the perspective's
// own king square and every other piece (41024 = 64 x 641 features, Black's
// view rotated by 180 degrees). Beside them the input layer has 641
// king-independent piece-square rows (the "factoriser"), which every king
// square's features add to; folding adds them into the HalfKP rows before the
// network is quantised, so the engine never sees them.
//
// Float units are chosen so that quantisation is a fixed multiplication:
// an input-layer sum of 1.0 is the engine's 127 (its clip to 0..127 is a clip
// to 0..1 here), a hidden weight of 1.0 is 64 (the >>6 after each hidden
// layer), and the output z maps to the network value by OutputScale, so the
// output weights fill the int8 range at |w| = 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "training_data.h"
#include "types.h"

namespace Varnok::Training {

inline constexpr int KingSquares = 64;
inline constexpr int PieceSquareFeatures = 641;  // per king square; entry 0 is never active
inline constexpr int InputFeatures = KingSquares * PieceSquareFeatures;
inline constexpr int HalfSize = 256;
inline constexpr int HiddenInputs = 2 * HalfSize;
inline constexpr int Hidden1Size = 32;
inline constexpr int Hidden2Size = 32;
inline constexpr int MaxActiveFeatures = 30;  // every piece but the two kings

inline constexpr float ActivationScale = 127.0f;
inline constexpr float HiddenWeightScale = 64.0f;
inline constexpr float OutputWeightScale = 127.0f;
// z = 1 is one output weight of 127 times an activation of 127, over the final /16.
inline constexpr float OutputScale = 127.0f * 127.0f / 16.0f;

// Clips that keep every quantised parameter inside its integer type. The
// input clip leaves the int16 accumulator room for 30 features plus the bias
// (30 x 127 x 2 x 4 + 127 x 2 < 32767), so it can never wrap.
inline constexpr float InputWeightLimit = 4.0f;  // each of HalfKP row and factor row
inline constexpr float InputBiasLimit = 2.0f;
inline constexpr float HiddenWeightLimit = 127.0f / HiddenWeightScale;
inline constexpr float OutputWeightLimit = 1.0f;

// Offsets of the dense parameters (everything but the input-layer rows) in one
// flat vector: input biases, then each layer's weights (output-major, as in
// the network file) followed by its biases.
inline constexpr std::size_t InputBiasOffset = 0;
inline constexpr std::size_t Hidden1WeightOffset = InputBiasOffset + HalfSize;
inline constexpr std::size_t Hidden1BiasOffset = Hidden1WeightOffset + Hidden1Size * HiddenInputs;
inline constexpr std::size_t Hidden2WeightOffset = Hidden1BiasOffset + Hidden1Size;
inline constexpr std::size_t Hidden2BiasOffset = Hidden2WeightOffset + Hidden2Size * Hidden1Size;
inline constexpr std::size_t OutputWeightOffset = Hidden2BiasOffset + Hidden2Size;
inline constexpr std::size_t OutputBiasOffset = OutputWeightOffset + Hidden2Size;
inline constexpr std::size_t DenseSize = OutputBiasOffset + 1;

// The active features of one position: index 0 is the side to move's view
// (the first half of the hidden layer's inputs), 1 the other side's. A
// feature is king_base + piece_square, and piece_square alone names the
// factoriser row it shares with the other 63 king squares.
struct PositionFeatures {
    int count = 0;
    std::array<int, 2> king_base{};
    std::array<std::array<std::uint16_t, MaxActiveFeatures>, 2> piece_square{};

    int feature(int half, int i) const { return king_base[half] + piece_square[half][i]; }
};

// Features of a record, numbered by the engine's half_kp_index. Mirrored gives the features of the position with the
// files reversed (a <-> h); that is also the features of the colour-flipped
// position, because Black's view is the board turned by 180 degrees.
PositionFeatures extract_features(const PackedPosition& record, bool mirrored);

// The engine multiplies the network value by this over 1024 (material and
// fifty-move counter) before it is compared with any search score.
int material_scale(const PackedPosition& record);

struct Model {
    std::vector<float> input_weights = std::vector<float>(std::size_t(InputFeatures) * HalfSize);
    std::vector<float> factor_weights = std::vector<float>(std::size_t(PieceSquareFeatures) * HalfSize);
    std::vector<float> dense = std::vector<float>(DenseSize);

    // Small seeded random weights and biases that start every unit inside its
    // clip range; the factoriser starts at zero.
    static Model initial(std::uint64_t seed);

    // Adds each factoriser row into the 64 HalfKP rows that share it and
    // zeroes the factoriser: the model then computes the same function.
    void fold_factors();
};

// Rounds the hidden and output layers' weights to the steps of their engine
// integers (what quantisation will write), in place.
void round_to_engine_steps(std::vector<float>& dense);

// Everything the forward pass leaves for the backward pass of one position.
struct Activations {
    alignas(32) std::array<std::array<float, HalfSize>, 2> sums;  // before the clip to 0..1
    alignas(32) std::array<float, HiddenInputs> inputs;           // clipped, side to move first
    std::array<float, Hidden1Size> hidden1;
    std::array<float, Hidden1Size> active1;
    std::array<float, Hidden2Size> hidden2;
    std::array<float, Hidden2Size> active2;
    float output;  // z; the network value is OutputScale x z
};

void forward(const Model& model, const PositionFeatures& features, Activations& act);

// Back-propagates dloss/dz of one position: adds the dense parameters'
// gradients into dense_gradient (DenseSize floats) and writes the gradient of
// the two input-layer sums, from which the caller updates the active rows.
void backward(const Model& model, const Activations& act, float output_gradient, float* dense_gradient,
              std::array<std::array<float, HalfSize>, 2>& sum_gradient);

// The network value (engine units, side to move's view, before the material
// scale) that the model gives a position.
float evaluate(const Model& model, const PositionFeatures& features);

// The model in a file of our own (magic, version, the epochs it has done,
// then every parameter), so that an interrupted training resumes after its
// last finished epoch. Written through a temporary file and a rename.
bool save_model(const Model& model, int epochs_done, const std::string& path);
// False (and the model untouched) for a missing, foreign or short file.
bool load_model(Model& model, int& epochs_done, const std::string& path);

// A splitmix64 stream: seeded, the same on every platform.
class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    std::uint64_t below(std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state;
};

}  // namespace Varnok::Training
