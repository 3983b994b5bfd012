// BowCurve: the memoryless friction curve coupling bow and string.
// y = min(1, (|(x + offset) * slope| + 0.75)^-4): flat at 1 while
// |(x + offset) * slope| <= 0.25, an inverse fourth power beyond.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

struct BowCurve {
  static constexpr double kCurveFloor = 0.75;
  static constexpr double kCurveCeiling = 1.0;

  float offset;  // nothing in this instrument changes it from 0
  float slope;
  float lastOutput;

  float tick(float x) { return fromScaled(fabs((static_cast<double>(x) + offset) * slope)); }

  // tick() where hasNoOffset(): x + 0 is x but for x = -0, and the
  // absolute value takes the sign off the product either way.
  float tickWithoutOffset(float x) { return fromScaled(fabs(static_cast<double>(x) * slope)); }

  // Whether tickWithoutOffset gives what tick gives: an offset of 0, of
  // either sign.
  bool hasNoOffset() const { return offset == 0.0f; }

  // The curve at |(x + offset) * slope|.
  __attribute__((always_inline)) float fromScaled(double scaled) {
    const double s = scaled + kCurveFloor;
    // Up to s = 1 the power is at least 1, so the ceiling is the value.
    double y = kCurveCeiling;
    if (!(s <= 1.0)) {
      y = inverseFourthPower(s);
      if (y > kCurveCeiling) y = kCurveCeiling;
    }
    lastOutput = static_cast<float>(y);
    return lastOutput;
  }

  // s^-4 with the 32-bit rounding of pow(s, -4.0), about ten times cheaper.
  // Two squarings and a division stay within a few units in the last place
  // of the exact value, as does pow; both therefore round to the same 32-bit
  // float unless the value lies within a few units of a point halfway
  // between two floats. There (about one value in ten million), and for
  // results too small for a normal float, pow itself decides.
  static double inverseFourthPower(double s) {
    const double s2 = s * s;
    const double y = 1.0 / (s2 * s2);
    if (!(y >= kSmallestSafe)) return pow(s, -4.0);  // tiny, or NaN
    return awayFromHalfway(y) ? y : pow(s, -4.0);
  }

  // Whether y (a quotient of inverseFourthPower, at least kSmallestSafe)
  // lies outside the margin either side of a point halfway between two
  // 32-bit floats, where it stands for pow. The 29 low mantissa bits are
  // the ones rounding to 32 bits drops; within the margin, dropped -
  // (halfway - margin) is at most 2 margin, as an unsigned difference.
  static bool awayFromHalfway(double y) {
    const uint64_t dropped = std::bit_cast<uint64_t>(y) & kDroppedMask;
    return dropped - (kHalfway - kRoundingMargin) > 2 * kRoundingMargin;
  }

  static constexpr double kSmallestSafe = 0x1p-125;  // above every subnormal float

 private:
  static constexpr uint64_t kDroppedMask = (uint64_t{1} << 29) - 1;
  static constexpr uint64_t kHalfway = uint64_t{1} << 28;
  static constexpr uint64_t kRoundingMargin = 16;  // units in the last place
};
