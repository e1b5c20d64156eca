#pragma once

// From the float model to the integer network file, and the check that the
// engine evaluates the integers like the model.
//
// Quantisation multiplies by the fixed scales of model.h and rounds to the
// nearest integer: input weights and biases x 127 (int16), hidden weights
// x 64 (int8), hidden biases x 127 x 64 (int32, they meet 127-scaled inputs
// before the >>6) plus 32 so that the >>6 rounds to nearest, output weights x 127 (int8), the output bias
// x 127 x 127 (int32, in front of the final /16). The factoriser is folded
// into the HalfKP rows first.

#include <cstddef>
#include <span>
#include <string>

#include "model.h"
#include "nnue/network_file.h"
#include "training_data.h"

namespace Varnok::Training {

// With calibration positions, each hidden bias also takes off the mean error
// that rounding its weights adds to the unit over those positions (the
// rounding error of each weight times the mean of its input): rounding
// thousands of small weights otherwise shifts units by nearly the same amount
// for every position.
Eval::NNUE::NetworkParameters quantise(const Model& model, std::span<const PackedPosition> calibration = {});

// The model that quantises to params (without calibration): each integer
// over its scale, the factoriser zero. Training onwards from it starts where
// that network stands; quantise(dequantise(params)) == params.
Model dequantise(const Eval::NNUE::NetworkParameters& params);

// Writes a network through the engine's writer (temporary file, then
// rename). False if the file could not be written.
bool write_network(const Eval::NNUE::NetworkParameters& params, const std::string& path);

struct QuantisationCheck {
    std::size_t positions = 0;
    double correlation = 0;          // Pearson, float model against engine
    double mean_difference = 0;      // engine minus model, engine units
    double mean_abs_difference = 0;  // centipawns
    double max_abs_difference = 0;   // centipawns
};

// Loads the network into the engine and compares its network_value with the
// float model's value over the records.
QuantisationCheck check_quantisation(const Model& model, const Eval::NNUE::NetworkParameters& params,
                                     std::span<const PackedPosition> records);
inline QuantisationCheck check_quantisation(const Model& model, std::span<const PackedPosition> records) {
    return check_quantisation(model, quantise(model), records);
}

// The same for the output: the mean difference between the engine and the
// model over the records (use others than those checked) is taken off the
// output bias. Returns the correction in engine units.
double correct_output_bias(const Model& model, Eval::NNUE::NetworkParameters& params,
                           std::span<const PackedPosition> records);

// The network the trainer writes: rounded, with the output bias corrected,
// and with the hidden biases corrected too when that brings the engine closer
// to the model on the calibration positions (it does not always: the units
// clip, so a mean taken before the clip can mislead).
Eval::NNUE::NetworkParameters calibrated_network(const Model& model, std::span<const PackedPosition> calibration);

}  // namespace Varnok::Training
