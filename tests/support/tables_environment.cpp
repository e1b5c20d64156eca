// Builds the process-wide tables (and the option table) once before any test
// runs, in start-up order.

#include <gtest/gtest.h>

#include "startup.h"

namespace {

class TablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Varnok::initialise_tables("varnok_tests"); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new TablesEnvironment);

}  // namespace
