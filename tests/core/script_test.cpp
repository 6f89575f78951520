/*
 * Checks a fresh Script's variable table at slots from 0 to 9999, where each entry already carries
 * its own number and text, and expects null just outside either end.
 */
#include "core/script.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ScriptTable, EverySlotStartsFreshWithItsNumber) {
    Script s;
    for (int n : {0, 7, 1234, 9999}) {
        const TVariable* v = s.variable(n);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->number, n);
        EXPECT_EQ(v->numberText, std::to_string(n));
        EXPECT_EQ(v->value, 0);
        EXPECT_EQ(v->lastPropagated, kNeverPropagated);
        EXPECT_EQ(v->used, 0);
    }
    EXPECT_EQ(s.variable(-1), nullptr);
    EXPECT_EQ(s.variable(10000), nullptr);
}

}  // namespace
}  // namespace kivo
