// GlideCosine: float(cos(x) * scale) for the resonators' retuning, without
// the C library's cos wherever a polynomial is sure to give the same float.
//
// On 0 <= |x| <= pi the polynomial is within about 2.1e-13 of the true
// cosine: on 0 .. 0.75 (where most glides run) the Taylor series of cos to
// x^12, whose error there is below the next term, 0.75^14 / 14! < 2.1e-13;
// on 0.75 .. pi/2 the series to x^18, below (pi/2)^20 / 20! < 3.5e-15; and
// cos x = -cos(pi - x) above. Every C library we build with (glibc,
// MinGW's) is within a unit in the last place of the true cosine. For
// |scale| < 2 the two products with scale then lie within kMargin of each
// other, so when every value within kMargin of the polynomial's product
// rounds to the same float (same bits, sign included), so does the
// library's. Elsewhere (next to a point halfway between two floats, at tiny
// products, outside 0 .. pi, NaN), cos decides. GlideCosineTest sweeps the
// range and builds cases next to midpoints.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

struct GlideCosine {
  static constexpr double kPi = 3.141592653589793;
  static constexpr double kHalfPi = 1.5707963267948966;
  // Where the shorter series takes over, and the polynomials' largest
  // distance from the true cosine (the shorter series' bound at 0.75; the
  // rounding of the operations adds a few 1e-16).
  static constexpr double kShortRange = 0.75;
  static constexpr double kPolynomialError = 2.1e-13;
  // About eight times the largest difference of the two products (2 x
  // 2.1e-13 from the series, a few 1e-16 from the rounding of the
  // polynomial's operations and the libraries'), so the fallback does not
  // depend on how close either is; it still leaves a product in 1 .. 2 to
  // cos only once in about 16000 evaluations.
  static constexpr double kMargin = 0x1p-38;

  // cos on 0 <= y <= 0.75: the Taylor series to y^12, in powers of
  // z = y^2 grouped in pairs, so that the groups are computed side by side
  // rather than one after another.
  static double shortPolynomial(double y) {
    const double z = y * y;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double* c = kCoefficients;
    const double p01 = c[0] + c[1] * z, p23 = c[2] + c[3] * z, p45 = c[4] + c[5] * z;
    const double p03 = p01 + p23 * z2, p46 = p45 + c[6] * z2;
    return p03 + p46 * z4;
  }

  // cos on 0 <= y <= pi/2: the Taylor series to y^18, grouped the same way.
  static double polynomial(double y) {
    const double z = y * y;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double* c = kCoefficients;
    const double p01 = c[0] + c[1] * z, p23 = c[2] + c[3] * z, p45 = c[4] + c[5] * z, p67 = c[6] + c[7] * z;
    const double p89 = c[8] + c[9] * z;
    const double p03 = p01 + p23 * z2, p47 = p45 + p67 * z2;
    return (p03 + p47 * z4) + p89 * z8;
  }

  // cos(x) by the polynomials, for |x| <= pi (pi - |x| is exact there).
  static double fast(double x) {
    const double y = fabs(x);
    if (y <= kShortRange) return shortPolynomial(y);
    if (y <= kHalfPi) return polynomial(y);
    const double t = kPi - y;
    return t <= kShortRange ? -shortPolynomial(t) : -polynomial(t);
  }

  // The polynomial's product with no fallback: what coefficient() would give
  // without it (for the test that shows the fallback is needed).
  static float unguarded(double x, double scale) { return static_cast<float>(fast(x) * scale); }

  static float coefficient(double x, double scale) {
    if (fabs(x) <= kPi) {
      const double p = fast(x) * scale;
      const float below = static_cast<float>(p - kMargin);
      const float above = static_cast<float>(p + kMargin);
      if (std::bit_cast<uint32_t>(below) == std::bit_cast<uint32_t>(above)) return below;
    }
    return static_cast<float>(cos(x) * scale);
  }

 private:
  static constexpr int kTerms = 10;
  // (-1)^k / (2k)!
  static constexpr double kCoefficients[kTerms] = {
      1.0,
      -1.0 / 2.0,
      1.0 / 24.0,
      -1.0 / 720.0,
      1.0 / 40320.0,
      -1.0 / 3628800.0,
      1.0 / 479001600.0,
      -1.0 / 87178291200.0,
      1.0 / 20922789888000.0,
      -1.0 / 6402373705728000.0,
  };
};
