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
//
// coefficientPair() (and coefficients(), for many) gives the same floats
// for two angles at once, side by side in double lanes wherever both take
// the same polynomial: each lane performs the one-angle operations in the
// one-angle order.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "host/Lanes.h"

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
  // One angle, or lanes of them.
  template <class Doubles>
  __attribute__((always_inline)) static Doubles shortPolynomial(const Doubles& y) {
    const Doubles z = y * y;
    const Doubles z2 = z * z;
    const Doubles z4 = z2 * z2;
    const double* c = kCoefficients;
    const Doubles p01 = Doubles(c[0]) + Doubles(c[1]) * z, p23 = Doubles(c[2]) + Doubles(c[3]) * z;
    const Doubles p45 = Doubles(c[4]) + Doubles(c[5]) * z;
    const Doubles p03 = p01 + p23 * z2, p46 = p45 + Doubles(c[6]) * z2;
    return p03 + p46 * z4;
  }

  // cos on 0 <= y <= pi/2: the Taylor series to y^18, grouped the same way.
  template <class Doubles>
  __attribute__((always_inline)) static Doubles polynomial(const Doubles& y) {
    const Doubles z = y * y;
    const Doubles z2 = z * z;
    const Doubles z4 = z2 * z2;
    const Doubles z8 = z4 * z4;
    const double* c = kCoefficients;
    const Doubles p01 = Doubles(c[0]) + Doubles(c[1]) * z, p23 = Doubles(c[2]) + Doubles(c[3]) * z;
    const Doubles p45 = Doubles(c[4]) + Doubles(c[5]) * z, p67 = Doubles(c[6]) + Doubles(c[7]) * z;
    const Doubles p89 = Doubles(c[8]) + Doubles(c[9]) * z;
    const Doubles p03 = p01 + p23 * z2, p47 = p45 + p67 * z2;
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

  // coefficient(x0, scale) and coefficient(x1, scale) into out[0], out[1],
  // the same bits, side by side in lanes where both angles take the same
  // polynomial.
  __attribute__((always_inline)) static void coefficientPair(double x0, double x1, double scale, float* out) {
    using lanes::TwoDoubles;
    double y0 = fabs(x0), y1 = fabs(x1);
    TwoDoubles p;
    if (y0 <= kShortRange && y1 <= kShortRange) {
      // Both on the short series, where most glides run.
      p = shortPolynomial(lanes::pairOf(y0, y1)) * TwoDoubles(scale);
    } else {
      double sign0, sign1;
      const Form form = formOf(x0, y0, sign0);
      if (form == Form::kLibrary || formOf(x1, y1, sign1) != form) {
        out[0] = coefficient(x0, scale);
        out[1] = coefficient(x1, scale);
        return;
      }
      const TwoDoubles y = lanes::pairOf(y0, y1);
      const TwoDoubles value = form == Form::kShort ? shortPolynomial(y) : polynomial(y);
      // fast(x) * scale, with fast's negation above pi/2 moved onto the
      // scale: (-c) s and c (-s) are the same product.
      p = value * lanes::pairOf(sign0 * scale, sign1 * scale);
    }
    const TwoDoubles margin(kMargin);
    float below[2], above[2];
    lanes::storeTo(below, lanes::narrowed(p - margin));
    lanes::storeTo(above, lanes::narrowed(p + margin));
    // Both lanes' roundings at once, as one 64-bit pattern each.
    uint64_t belowBits, aboveBits;
    memcpy(&belowBits, below, sizeof belowBits);
    memcpy(&aboveBits, above, sizeof aboveBits);
    if (belowBits == aboveBits) {
      out[0] = below[0];
      out[1] = below[1];
      return;
    }
    out[0] = std::bit_cast<uint32_t>(below[0]) == std::bit_cast<uint32_t>(above[0])
                 ? below[0]
                 : static_cast<float>(cos(x0) * scale);
    out[1] = std::bit_cast<uint32_t>(below[1]) == std::bit_cast<uint32_t>(above[1])
                 ? below[1]
                 : static_cast<float>(cos(x1) * scale);
  }

  // out[i] = coefficient(x[i], scale) for 0 <= i < n, the same bits.
  static void coefficients(const double* x, double scale, float* out, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) coefficientPair(x[i], x[i + 1], scale, out + i);
    if (i < n) out[i] = coefficient(x[i], scale);
  }

 private:
  // Which polynomial fast() takes for x, on what (|x|, or pi - |x| above
  // pi/2) and with which sign; kLibrary beyond pi and for NaN.
  enum class Form { kShort, kLong, kLibrary };
  static Form formOf(double x, double& y, double& sign) {
    const double magnitude = fabs(x);
    if (!(magnitude <= kPi)) return Form::kLibrary;
    if (magnitude <= kHalfPi) {
      y = magnitude;
      sign = 1.0;
    } else {
      y = kPi - magnitude;
      sign = -1.0;
    }
    return y <= kShortRange ? Form::kShort : Form::kLong;
  }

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
