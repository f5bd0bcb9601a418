#include "console/real_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace patentes {
namespace {

struct RealCase {
  long double value;
  const char* text;  // formatReal(value, 8, 5)
};

// The report's densities: quotients of two counts.
TEST(FormatReal, DensitiesOfTheReportReadAsItShowsThem) {
  const RealCase cases[] = {
      {10.0L / 56.0L, " 0.17857"},        // a one-leaf root of 10 keys
      {259.0L / 448.0L, " 0.57813"},      // exactly 0.578125: the half rounds up
      {40000.0L / 65576.0L, " 0.60998"},  // 1,171 records, 40,000 entries
      {58.0L / 168.0L, " 0.34524"},       // three records after the first split
      {56.0L / 56.0L, " 1.00000"},        // every slot in use
      {0.0L, " 0.00000"},
      {3670016.0L / 3670016.0L, " 1.00000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReal(c.value, 8, 5), c.text) << static_cast<double>(c.value);
  }
}

// A half at the sixth decimal rounds up once the value is taken to 18
// significant digits, even when the binary value lies a little below the half;
// a value below the half at 18 digits rounds down.
TEST(FormatReal, HalfAtTheSixthDecimalRoundsUpAfterEighteenDigits) {
  const long double below = std::numeric_limits<long double>::lowest();
  const RealCase cases[] = {
      {0.578125L, " 0.57813"},
      {std::nextafter(0.578125L, below), " 0.57813"},  // 18 digits: 5.78125000000000000e-1
      {std::nextafter(0.578125L, 1.0L), " 0.57813"},
      {0.5781249999999999L, " 0.57812"},  // 18 digits: 5.78124999999999900e-1
      {0.578125000000001L, " 0.57813"},
      {0.000005L, " 0.00001"},  // not exact in binary; exact at 18 digits
      {0.0000049999999L, " 0.00000"},
      {0.000015L, " 0.00002"},
      {0.000025L, " 0.00003"},  // half up, not half to even
      {0.123455L, " 0.12346"},
      {0.1234549999999L, " 0.12345"},
      {0.9999949999L, " 0.99999"},
      {0.999995L, " 1.00000"},    // the carry reaches the units
      {9.999995L, "10.00000"},    // eight characters: no blank left
      {99.999995L, "100.00000"},  // longer than the field: not cut
      {0.0000005L, " 0.00000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatReal(c.value, 8, 5), c.text) << static_cast<double>(c.value);
  }
}

TEST(FormatReal, WidthAndDecimalsShapeTheField) {
  EXPECT_EQ(formatReal(0.5L, 0, 5), "0.50000");
  EXPECT_EQ(formatReal(0.5L, 12, 2), "        0.50");
  EXPECT_EQ(formatReal(2.5L, 0, 0), "3");
  EXPECT_EQ(formatReal(1234567.25L, 0, 1), "1234567.3");
  EXPECT_EQ(formatReal(-0.25L, 8, 5), "-0.25000");
  EXPECT_EQ(formatReal(-0.125L, 0, 2), "-0.13");
  // Beyond 18 significant digits the decimal form holds zeros.
  EXPECT_EQ(formatReal(12345678901234567890.0L, 0, 2), "12345678901234567900.00");
  EXPECT_EQ(formatReal(std::ldexp(1.0L, 70), 0, 0), "1180591620717411300000");
}

TEST(FormatReal, NonFiniteValuesAreNamed) {
  EXPECT_EQ(formatReal(std::numeric_limits<long double>::infinity(), 8, 5), "     INF");
  EXPECT_EQ(formatReal(-std::numeric_limits<long double>::infinity(), 0, 5), "-INF");
  EXPECT_EQ(formatReal(std::numeric_limits<long double>::quiet_NaN(), 0, 5), "NAN");
}

}  // namespace
}  // namespace patentes
