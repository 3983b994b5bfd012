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
// coefficients() gives the same floats for many angles at once, two or
// four side by side in double lanes wherever they all take the same
// polynomial: each lane performs the one-angle operations in the one-angle
// order.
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

  // out[i] = coefficient((v[i] step) / divisor, scale) for 0 <= i < n,
  // the same bits: the angles formed and their polynomials taken in lanes,
  // four at a time where the processor has the wide lanes, else two. The
  // voice passes frequencies with 2 pi and the rate; step = divisor = 1
  // takes v as the angles themselves.
  static void coefficients(const double* v, double step, double divisor, double scale, float* out, int n) {
    if (wide) {
      coefficientsInFour(v, step, divisor, scale, out, n);
    } else {
      coefficientsIn<lanes::TwoDoubles, 2>(v, step, divisor, scale, out, n);
    }
  }
  static void coefficients(const double* x, double scale, float* out, int n) {
    coefficients(x, 1.0, 1.0, scale, out, n);
  }

  // Whether coefficients() takes the four-lane form.
  static inline bool wide = lanes::wideLanesAvailable();

  // The same N at a time in lanes of Doubles (the tail padded with angle 0);
  // each lane performs the one-angle operations in the one-angle order.
  template <class Doubles, int N>
  __attribute__((always_inline)) static void coefficientsIn(const double* v, double step, double divisor, double scale,
                                                            float* out, int n) {
    const Doubles steps(step), divisors(divisor);
    int i = 0;
    for (; i + N <= n; i += N) inLanes<Doubles, N>((loaded<Doubles>(v + i) * steps) / divisors, scale, out + i);
    if (i < n) {
      double rest[N] = {};
      float results[N];
      for (int k = 0; k < n - i; ++k) rest[k] = v[i + k];
      inLanes<Doubles, N>((loaded<Doubles>(rest) * steps) / divisors, scale, results);
      for (int k = 0; k < n - i; ++k) out[i + k] = results[k];
    }
  }

  __attribute__((noinline)) LANES_WIDE_FUNCTION __attribute__((flatten)) static void coefficientsInFour(
      const double* v, double step, double divisor, double scale, float* out, int n) {
    coefficientsIn<lanes::FourDoubles, 4>(v, step, divisor, scale, out, n);
  }

  // coefficient(x, scale) for each lane of x into out[0 .. N): in lanes
  // where every lane is within 0 .. pi in magnitude and takes the same
  // series, one at a time otherwise (rare: a glide crossing 0.75 or
  // pi - 0.75, or an angle beyond pi).
  template <class Doubles, int N>
  __attribute__((always_inline)) static void inLanes(const Doubles& x, double scale, float* out) {
    using lanes::magnitude;
    using lanes::maskBits;
    using lanes::minusWhere;
    using lanes::narrowed;
    using lanes::storeTo;
    constexpr int kAll = (1 << N) - 1;
    const Doubles y = magnitude(x);
    const Doubles scales(scale);
    Doubles p;
    if (maskBits(Doubles(kShortRange) >= y) == kAll) {
      // Every lane on the short series, where most glides run.
      p = shortPolynomial(y) * scales;
    } else {
      // Above pi/2, fast() takes pi - |x| (exact there, and |x| - pi is its
      // negation, also exact) and negates the polynomial, which is the same
      // as negating the scale: (-c) s and c (-s) are the same product.
      const Doubles above = Doubles(kHalfPi) < y;
      const Doubles t = magnitude(minusWhere(above, y, Doubles(kPi)));
      const Doubles signedScale = minusWhere(above, scales, scales + scales);
      const int within = maskBits(Doubles(kPi) >= y);
      const int onShort = maskBits(Doubles(kShortRange) >= t);
      if (within == kAll && onShort == kAll) {
        p = shortPolynomial(t) * signedScale;
      } else if (within == kAll && onShort == 0) {
        p = polynomial(t) * signedScale;
      } else {
        alignas(32) double each[N];
        storeTo(each, x);
        for (int k = 0; k < N; ++k) out[k] = coefficient(each[k], scale);
        return;
      }
    }
    const Doubles margin(kMargin);
    float below[N], above32[N];
    storeTo(below, narrowed(p - margin));
    storeTo(above32, narrowed(p + margin));
    // Every lane's rounding at once, as one comparison of their bits.
    if (memcmp(below, above32, sizeof below) == 0) {
      memcpy(out, below, sizeof below);
      return;
    }
    alignas(32) double each[N];
    storeTo(each, x);
    for (int k = 0; k < N; ++k) {
      out[k] = std::bit_cast<uint32_t>(below[k]) == std::bit_cast<uint32_t>(above32[k])
                   ? below[k]
                   : static_cast<float>(cos(each[k]) * scale);
    }
  }

 private:
  template <class Doubles>
  static Doubles loaded(const double* from) {
    if constexpr (sizeof(Doubles) == 2 * sizeof(double)) {
      return lanes::loadedPair(from);
    } else {
      return lanes::loadedFour(from);
    }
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
