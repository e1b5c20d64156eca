// Builds the process-wide tables once before any test runs, in start-up order.

#include <gtest/gtest.h>

#include "bitboard.h"
#include "position.h"
#include "psqt.h"

namespace {

class TablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Varnok::init_piece_square_tables();
        Varnok::init_bitboards();
        Varnok::init_zobrist();
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new TablesEnvironment);

}  // namespace
