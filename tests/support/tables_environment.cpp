// Builds the process-wide tables once before any test runs, in start-up order.

#include <gtest/gtest.h>

#include "bitboard.h"

namespace {

class TablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Varnok::init_bitboards(); }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new TablesEnvironment);

}  // namespace
