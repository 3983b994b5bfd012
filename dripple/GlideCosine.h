// GlideCosine: float(cos(x) * scale) for the resonators' retuning, without
// the C library's cos wherever a polynomial is sure to give the same float.
//
// On 0 <= |x| <= pi the polynomial (the Taylor series of cos to x^20 on
// 0 .. pi/2, and cos x = -cos(pi - x) above) is within about 1e-15 of the
// true cosine, and every C library we build with (glibc, MinGW's) is within
// a unit in the last place of it. For |scale| < 2 the two products with
// scale then lie within kMargin of each other, so when every value within
// kMargin of the polynomial's product rounds to the same float (same bits,
// sign included), so does the library's. Elsewhere (next to a point halfway
// between two floats, at tiny products, outside 0 .. pi, NaN), cos decides.
// GlideCosineTest sweeps the range and builds cases next to midpoints.
#pragma once

#include <math.h>
#include <stdint.h>

#include <bit>

struct GlideCosine {
  static constexpr double kPi = 3.141592653589793;
  static constexpr double kHalfPi = 1.5707963267948966;
  // Far above the polynomial's error plus the libraries' (about 3e-15 for
  // the products), so the fallback does not depend on how close either is.
  static constexpr double kMargin = 0x1p-43;

  // cos on 0 <= y <= pi/2: the Taylor series to y^20 (the next term is
  // below 2e-17 there), in powers of z = y^2 grouped in pairs, so that the
  // groups are computed side by side rather than one after another.
  static double polynomial(double y) {
    const double z = y * y;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double* c = kCoefficients;
    const double p01 = c[0] + c[1] * z, p23 = c[2] + c[3] * z, p45 = c[4] + c[5] * z, p67 = c[6] + c[7] * z;
    const double p89 = c[8] + c[9] * z;
    const double p03 = p01 + p23 * z2, p47 = p45 + p67 * z2, p8a = p89 + c[10] * z2;
    return (p03 + p47 * z4) + p8a * z8;
  }

  // cos(x) by the polynomial, for |x| <= pi (pi - |x| is exact there).
  static double fast(double x) {
    const double y = fabs(x);
    return y <= kHalfPi ? polynomial(y) : -polynomial(kPi - y);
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
  static constexpr int kTerms = 11;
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
      1.0 / 2432902008176640000.0,
  };
};
