#pragma once

// The process-wide network: choosing and loading it (the built-in bytes or a
// file named by "EvalFile"), the check before a search or "eval", export,
// and the network's value of a position.
//
// Memory: the input layer (biases then weights, int16, file order; 21 MB)
// sits in a 2 MiB-aligned block of 22 MiB with the huge-page advice; the
// hidden layers in a 64-byte-aligned block in their vector arrangement.
// Both are replaced by every load and read without locks by all threads.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "nnue/layers.h"
#include "nnue/network_file.h"
#include "types.h"

namespace Varnok {
class Position;
}

namespace Varnok::Eval::NNUE {

// Parameter blocks of the last load attempt (zeroed before it read anything).
extern std::int16_t* input_parameters;
extern HiddenLayersParams* hidden_parameters;

// The bytes of the network built into the program.
std::string_view embedded_network();

// Name of the network last loaded successfully; empty after a failed attempt.
const std::string& loaded_network_name();

// Reads "Use NNUE" and, if set, loads the network named by "EvalFile" unless
// it is already loaded: from the built-in bytes for the default name, else
// from the current directory, then from the program directory.
void init();

// Replaces the parameter blocks and loads a network from the stream; on
// success the network counts as loaded under that name.
bool load_network(const std::string& name, std::istream& in);

// Prints which evaluation is in use, or, when the network is enabled but the
// selected one is not loaded, five error lines and ends the process.
void check_network_loaded();

// The "export_net" command: writes the loaded network (to file, or for the
// built-in network to its default name) and prints the outcome.
bool save_network(const std::optional<std::string>& file);

// Writes the loaded network's file to a stream (file order, set-aside weights
// restored). False if no network is loaded or a write failed.
bool write_loaded_network(std::ostream& out);

// The network's output for the side to move: requires a loaded network and
// brings the current record's accumulators up to date.
Value network_value(const Position& pos);

}  // namespace Varnok::Eval::NNUE
