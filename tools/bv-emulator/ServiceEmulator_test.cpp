#include <gtest/gtest.h>
#include "bv-emulator/ServiceEmulator.h"
TEST(Placeholder, Builds) { SUCCEED(); }
