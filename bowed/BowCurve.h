// BowCurve: the memoryless friction curve coupling bow and string.
// y = min(1, (|(x + offset) * slope| + 0.75)^-4): flat at 1 while
// |(x + offset) * slope| <= 0.25, an inverse fourth power beyond.
#pragma once

#include <math.h>

struct BowCurve {
  static constexpr double kCurveFloor = 0.75;
  static constexpr double kCurveCeiling = 1.0;

  float offset;  // nothing in this instrument changes it from 0
  float slope;
  float lastOutput;

  float tick(float x) {
    const double s = fabs((static_cast<double>(x) + offset) * slope) + kCurveFloor;
    // s^-4 by two squarings and a division: ten times cheaper than pow and,
    // once rounded to 32 bits, the same value (a dense sweep in the tests
    // compares the two).
    const double s2 = s * s;
    double y = 1.0 / (s2 * s2);
    if (y > kCurveCeiling) y = kCurveCeiling;
    lastOutput = static_cast<float>(y);
    return lastOutput;
  }
};
