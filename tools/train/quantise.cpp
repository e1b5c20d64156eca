/*
 * Converts the float model to the engine's integer parameters and back, and measures how closely
 * the engine then follows the model. quantise folds the factoriser, optionally shifts the hidden
 * biases, and rounds; check_quantisation loads the result into the engine and compares both over a
 * set of positions. calibrated_network combines these steps and picks between two candidates. Each
 * check replaces the network that the engine holds and does not put the earlier one back, so
 * callers must not count on it afterwards.
 */
#include "quantise.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

#include "atomic_file.h"
#include "nnue/network.h"
#include "position.h"

namespace Varnok::Training {

namespace {

// Half of 64 on every hidden bias turns the engine's >>6 (a floor) into
// rounding to nearest, which removes a bias of half a step per unit.
constexpr std::int32_t HalfShiftStep = 32;

// Clamps while the value is still a long, so the cast to Int cannot wrap as long as limit fits
// that type. The range is symmetric: an int8 weight stops at -127, and 0.3 at scale 64 gives 19.
template<typename Int>
Int to_int(float value, float scale, long limit) {
    return Int(std::clamp(std::lround(double(value) * double(scale)), -limit, limit));
}

// Mean input of every hidden unit over the positions, and the bias shift that
// undoes the rounding of the unit's weights on such inputs.
void correct_hidden_biases(Model& folded, std::span<const PackedPosition> calibration) {
    // Needs at least one position, because the sums are divided by the count; quantise checks
    // that. The factoriser has to be folded already, since the rounding errors below are taken
    // from the dense weights of the same copy that forward runs on.
    std::vector<double> mean_inputs(HiddenInputs, 0.0), mean_active1(Hidden1Size, 0.0);
    Activations act;
    for (const PackedPosition& rec : calibration) {
        // Both layers' means come from the unrounded model and are complete before any bias moves,
        // so the second layer's means do not reflect the first layer's correction.
        forward(folded, extract_features(rec, false), act);
        for (int i = 0; i < HiddenInputs; ++i)
            mean_inputs[i] += act.inputs[i];
        for (int i = 0; i < Hidden1Size; ++i)
            mean_active1[i] += act.active1[i];
    }
    for (double& m : mean_inputs)
        m /= double(calibration.size());
    for (double& m : mean_active1)
        m /= double(calibration.size());
    auto shift = [&](std::size_t weights, std::size_t biases, int outputs, int inputs,
                     const std::vector<double>& mean) {
        for (int j = 0; j < outputs; ++j) {
            double error = 0;
            for (int i = 0; i < inputs; ++i) {
                const float w = folded.dense[weights + std::size_t(j) * inputs + i];
                // This must round and clamp exactly as to_int does for the hidden weights, or the
                // bias would make up for an error that the network does not have.
                const double q = double(std::clamp(std::lround(double(w) * HiddenWeightScale), -127l, 127l));
                // A weight of 0.3 rounds to 19 / 64, an error of -0.003125; with a mean input of
                // 0.5 it adds -0.0015625, and the subtraction below raises the bias by that much.
                error += (q / HiddenWeightScale - w) * mean[i];
            }
            folded.dense[biases + j] -= float(error);
        }
    };
    // The shifts read weights and means and write only biases, so neither call affects the other.
    shift(Hidden1WeightOffset, Hidden1BiasOffset, Hidden1Size, HiddenInputs, mean_inputs);
    shift(Hidden2WeightOffset, Hidden2BiasOffset, Hidden2Size, Hidden1Size, mean_active1);
}

}  // namespace

Eval::NNUE::NetworkParameters quantise(const Model& model, std::span<const PackedPosition> calibration) {
    // Folding and bias shifts change the model, so they work on a copy and the caller can go on
    // training with its own.
    Model folded = model;
    folded.fold_factors();
    if (!calibration.empty())
        correct_hidden_biases(folded, calibration);
    const std::vector<float>& d = folded.dense;
    Eval::NNUE::NetworkParameters p;
    constexpr long Int16Limit = 32767, Int8Limit = 127, Int32Limit = 2147483647;
    for (int i = 0; i < HalfSize; ++i)
        p.input_biases[i] = to_int<std::int16_t>(d[InputBiasOffset + i], ActivationScale, Int16Limit);
    // A folded weight is the sum of two rows: with both at InputWeightLimit it is 8 x 127 = 1016,
    // well inside int16.
    for (std::size_t i = 0; i < folded.input_weights.size(); ++i)
        p.input_weights[i] = to_int<std::int16_t>(folded.input_weights[i], ActivationScale, Int16Limit);
    // The limit is lowered by 32 so that adding HalfShiftStep cannot overflow. A bias of 0.3
    // becomes 2438 at scale 127 x 64 = 8128, and is stored as 2470.
    for (int j = 0; j < Hidden1Size; ++j)
        p.hidden1_biases[j] =
            HalfShiftStep
            + to_int<std::int32_t>(d[Hidden1BiasOffset + j], ActivationScale * HiddenWeightScale, Int32Limit - 32);
    for (int i = 0; i < Hidden1Size * HiddenInputs; ++i)
        p.hidden1_weights[i] = to_int<std::int8_t>(d[Hidden1WeightOffset + i], HiddenWeightScale, Int8Limit);
    for (int j = 0; j < Hidden2Size; ++j)
        p.hidden2_biases[j] =
            HalfShiftStep
            + to_int<std::int32_t>(d[Hidden2BiasOffset + j], ActivationScale * HiddenWeightScale, Int32Limit - 32);
    for (int i = 0; i < Hidden2Size * Hidden1Size; ++i)
        p.hidden2_weights[i] = to_int<std::int8_t>(d[Hidden2WeightOffset + i], HiddenWeightScale, Int8Limit);
    // No half step is added here, unlike for the hidden biases. One unit of this integer is a
    // sixteenth of an engine unit: 0.01 becomes 161, about 10 engine units.
    p.output_bias = to_int<std::int32_t>(d[OutputBiasOffset], OutputWeightScale * ActivationScale, Int32Limit);
    for (int i = 0; i < Hidden2Size; ++i)
        p.output_weights[i] = to_int<std::int8_t>(d[OutputWeightOffset + i], OutputWeightScale, Int8Limit);
    return p;
}

// The half step comes off before the division, so a stored hidden bias of 2470 returns as 2438 /
// 8128 and not as a slightly larger bias that would grow with every round trip. The factoriser
// keeps the zeros a new Model starts with.
Model dequantise(const Eval::NNUE::NetworkParameters& p) {
    constexpr double HiddenBiasScale = double(ActivationScale) * HiddenWeightScale;
    Model m;
    std::vector<float>& d = m.dense;
    for (int i = 0; i < HalfSize; ++i)
        d[InputBiasOffset + i] = float(p.input_biases[i] / double(ActivationScale));
    for (std::size_t i = 0; i < m.input_weights.size(); ++i)
        m.input_weights[i] = float(p.input_weights[i] / double(ActivationScale));
    for (int j = 0; j < Hidden1Size; ++j)
        d[Hidden1BiasOffset + j] = float((double(p.hidden1_biases[j]) - HalfShiftStep) / HiddenBiasScale);
    for (int i = 0; i < Hidden1Size * HiddenInputs; ++i)
        d[Hidden1WeightOffset + i] = float(p.hidden1_weights[i] / double(HiddenWeightScale));
    for (int j = 0; j < Hidden2Size; ++j)
        d[Hidden2BiasOffset + j] = float((double(p.hidden2_biases[j]) - HalfShiftStep) / HiddenBiasScale);
    for (int i = 0; i < Hidden2Size * Hidden1Size; ++i)
        d[Hidden2WeightOffset + i] = float(p.hidden2_weights[i] / double(HiddenWeightScale));
    d[OutputBiasOffset] = float(p.output_bias / (double(OutputWeightScale) * ActivationScale));
    for (int i = 0; i < Hidden2Size; ++i)
        d[OutputWeightOffset + i] = float(p.output_weights[i] / double(OutputWeightScale));
    return m;
}

bool write_network(const Eval::NNUE::NetworkParameters& params, const std::string& path) {
    return Tools::write_atomically(path,
                                   [&](std::ostream& out) { return Eval::NNUE::write_network_file(out, params); });
}

QuantisationCheck check_quantisation(const Model& model, const Eval::NNUE::NetworkParameters& params,
                                     std::span<const PackedPosition> records) {
    QuantisationCheck check;
    std::stringstream file;
    // On failure the check comes back with positions = 0 and every figure zero, so a caller has to
    // look at positions before it reads a zero difference as agreement.
    if (!Eval::NNUE::write_network_file(file, params) || !Eval::NNUE::load_network("trainer check", file))
        return check;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, abs_sum = 0, abs_max = 0;
    for (const PackedPosition& rec : records) {
        Position pos;
        PlyState st;
        pos.set_from_fen(to_fen(rec), false, &st, nullptr);
        // Both values are taken before the material scale, so the difference shows rounding alone
        // and not the scaling that follows.
        const double engine = Eval::NNUE::network_value(pos);
        const double modelled = evaluate(model, extract_features(rec, false));
        sx += modelled;
        sy += engine;
        sxx += modelled * modelled;
        syy += engine * engine;
        sxy += modelled * engine;
        // Only the absolute differences are in centipawns; the signed mean stays in engine units
        // because correct_output_bias turns it straight into bias steps.
        const double diff = std::abs(modelled - engine) * 100.0 / PawnValueEg;
        abs_sum += diff;
        abs_max = std::max(abs_max, diff);
        ++check.positions;
    }
    if (check.positions == 0)
        return check;
    const double n = double(check.positions);
    const double cov = sxy / n - sx / n * sy / n;
    const double vx = sxx / n - sx / n * sx / n, vy = syy / n - sy / n * sy / n;
    // With a single record, or values that are all equal, a variance is zero and the division
    // would have no meaning, so the correlation is reported as 0.
    check.correlation = vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
    check.mean_difference = (sy - sx) / n;
    check.mean_abs_difference = abs_sum / n;
    check.max_abs_difference = abs_max;
    return check;
}

}  // namespace Varnok::Training

namespace Varnok::Training {

double correct_output_bias(const Model& model, Eval::NNUE::NetworkParameters& params,
                           std::span<const PackedPosition> records) {
    const QuantisationCheck before = check_quantisation(model, params, records);
    // The output is divided by 16 after the bias.
    const long correction = std::lround(before.mean_difference * 16);
    params.output_bias -= std::int32_t(correction);
    return double(correction) / 16;
}

Eval::NNUE::NetworkParameters calibrated_network(const Model& model, std::span<const PackedPosition> calibration) {
    Eval::NNUE::NetworkParameters plain = quantise(model);
    // Without positions there is nothing to measure, so the output bias stays uncorrected too and
    // the engine's network is not touched.
    if (calibration.empty())
        return plain;
    Eval::NNUE::NetworkParameters corrected = quantise(model, calibration);
    // Each candidate gets its own output correction first, so the comparison is not decided by a
    // constant offset that this step removes anyway.
    correct_output_bias(model, plain, calibration);
    correct_output_bias(model, corrected, calibration);
    // A tie keeps the plain network. C++ does not fix which side of the comparison runs first, so
    // either candidate may be the one left loaded in the engine.
    return check_quantisation(model, corrected, calibration).mean_abs_difference
                   < check_quantisation(model, plain, calibration).mean_abs_difference
               ? corrected
               : plain;
}

}  // namespace Varnok::Training
