/*
 * Pins the generator's exact states and draws, its range and its seeding; FixedClock replaces the
 * real time of day so that the seeded state can be written out in full.
 */
#include <gtest/gtest.h>

#include <set>

#include "runtime/random.h"

namespace patentes {
namespace {

struct FixedClock final : Clock {
  TimeOfDay time;
  TimeOfDay now() const override { return time; }
};

TEST(Random, StartsAtStateZeroAndFollowsTheLinearCongruence) {
  Random random;
  const std::uint32_t states[] = {1, 134775814, 3698175007u, 870078620};
  const std::uint16_t draws[] = {0, 2056, 56428, 13276};  // randomBelow(65535)
  for (int i = 0; i < 4; ++i) {
    // The draw must come first, as it advances the state compared next. In the second round
    // 134775814 * 65535 / 2^32 is 2056.48, cut to 2056.
    EXPECT_EQ(random.randomBelow(65535), draws[i]);
    EXPECT_EQ(random.state(), states[i]);
  }
}

TEST(Random, DrawsStayBelowTheirBoundAndReachEveryValue) {
  Random random;
  random.setState(12345);
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 5000; ++i) {
    const auto value = random.randomBelow(26);
    ASSERT_LT(value, 26);
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 26u);
  EXPECT_EQ(random.randomBelow(0), 0);
}

TEST(Random, SeedsFromTheTimeOfDay) {
  FixedClock clock;
  clock.time = {13, 45, 30, 50};
  Random random;
  random.seedFromClock(clock);
  EXPECT_EQ(random.state(), (30u << 24) + (50u << 16) + (13u << 8) + 45u);
}

}  // namespace
}  // namespace patentes
