#pragma once

// The data files the tests read (perft suites, positions) live in tests/data,
// so that every checkout runs them.

#include <string>
#include <string_view>

namespace Varnok {

// The path of a file under tests/data, for example "perft/suite.epd".
inline std::string test_data_path(std::string_view name) {
    return std::string(VARNOK_TEST_DATA_DIR "/") + std::string(name);
}

}  // namespace Varnok
