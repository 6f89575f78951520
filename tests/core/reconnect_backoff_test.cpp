// The pauses between a link's attempts to reach another PC.
#include "core/reconnect_backoff.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectBackoffTest, PausesDoubleUpToTheLongestAndTheRandomPartTakesOffAQuarterAtMost) {
    struct Case {
        int failures;
        double random;
        milliseconds pause;
    };
    // The pause is 500 ms doubled per failure up to 8000, times 1 - random / 4: with random 0.75,
    // 500 * 0.8125 = 406.25 gives 406. A random value outside 0 to 1 counts as the nearest bound,
    // and 1000 failures must not overflow the doubling.
    const Case cases[] = {
        {0, 0.0, milliseconds(500)},     {0, 0.75, milliseconds(406)},
        {1, 0.0, milliseconds(1000)},    {2, 0.0, milliseconds(2000)},
        {3, 0.5, milliseconds(3500)},    {4, 0.0, milliseconds(8000)},
        {5, 0.0, milliseconds(8000)},    {5, 0.75, milliseconds(6500)},
        {1000, 0.0, milliseconds(8000)}, {2, -1.0, milliseconds(2000)},
        {2, 7.0, milliseconds(1500)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reconnectPause(c.failures, c.random), c.pause)
            << c.failures << " failures, random " << c.random;
    }
}

TEST(ReconnectBackoffTest, EachFailureLengthensTheNextPauseUntilASuccessResetsIt) {
    ReconnectBackoff backoff;
    for (int failures = 0; failures < 8; ++failures) {
        const milliseconds pause = backoff.next();
        // The random part is not known here, so the test checks the range from three quarters to
        // the full pause.
        EXPECT_LE(pause, nominalReconnectPause(failures));
        EXPECT_GE(pause, nominalReconnectPause(failures) * 3 / 4);
    }
    EXPECT_EQ(backoff.failures(), 8);
    EXPECT_GE(backoff.next(), milliseconds(6000));
    backoff.reset();
    EXPECT_LE(backoff.next(), kFirstReconnectPause);
    // A call of next() counts one failure, so the count is 1 right after the reset.
    EXPECT_EQ(backoff.failures(), 1);
}

}  // namespace
}  // namespace kivo
