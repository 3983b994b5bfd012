// Lanes of doubles, floats and 32-bit integers for the block forms of the
// elements: an element's arithmetic is written once over a lane type, and
// runs on a double (one sample) or on two or four samples side by side, each
// lane rounding as the scalar form does (the same operations in the same
// order; the build does not contract them).
//
// The lane types mirror the scalar ones: a float widens to a double exactly
// (widened), a double rounds to a float (narrowed), an integer truncates
// from a double (truncated). Two lanes are SSE2, which every x86-64 processor
// has; four are AVX2, for functions compiled for it (target("avx2")) that
// inline everything they call (flatten), so that only processors with AVX2
// ever run them.
#pragma once

#include <immintrin.h>
#include <math.h>
#include <stdint.h>

namespace lanes {

// One sample.
inline double widened(float x) { return x; }
inline double widened(int32_t x) { return x; }
inline float narrowed(double x) { return static_cast<float>(x); }
inline int32_t truncated(double x) { return static_cast<int32_t>(x); }
// x + y where `where` holds, else x itself.
inline double plusWhere(bool where, double x, double y) { return where ? x + y : x; }
inline double minusWhere(bool where, double x, double y) { return where ? x - y : x; }
// The product of two floats, rounded once: exact in double, so the float
// product and the double product rounded to a float are the same (the same
// rounding of the same value, flush-to-zero included).
inline float product(float x, float y) { return x * y; }
// x where it is finite, else +0.
inline float finiteOrZero(float x) { return isfinite(x) ? x : 0.0f; }
inline void storeTo(int32_t* to, int32_t x) { *to = x; }
inline void storeTo(float* to, float x) { *to = x; }

// Two samples, in the low lanes of SSE2 registers.
struct TwoFloats {
  __m128 v;
};
struct TwoInts {
  __m128i v;
};
struct TwoDoubles {
  __m128d v;
  TwoDoubles() = default;
  explicit TwoDoubles(__m128d x) : v(x) {}
  explicit TwoDoubles(double x) : v(_mm_set1_pd(x)) {}
};

inline TwoDoubles operator+(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_add_pd(a.v, b.v)); }
inline TwoDoubles operator-(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_sub_pd(a.v, b.v)); }
inline TwoDoubles operator*(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_mul_pd(a.v, b.v)); }
// Comparisons give masks: every bit of a lane set where it holds.
inline TwoDoubles operator<(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_cmplt_pd(a.v, b.v)); }
inline TwoDoubles operator>=(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_cmpge_pd(a.v, b.v)); }
inline TwoDoubles widened(TwoFloats x) { return TwoDoubles(_mm_cvtps_pd(x.v)); }
inline TwoDoubles widened(TwoInts x) { return TwoDoubles(_mm_cvtepi32_pd(x.v)); }
inline TwoFloats narrowed(TwoDoubles x) { return {_mm_cvtpd_ps(x.v)}; }
inline TwoInts truncated(TwoDoubles x) { return {_mm_cvttpd_epi32(x.v)}; }
inline TwoFloats product(TwoFloats x, TwoFloats y) { return {_mm_mul_ps(x.v, y.v)}; }
// |x| at most the largest float: false for the infinities and NaN.
inline TwoFloats finiteOrZero(TwoFloats x) {
  const __m128 magnitude = _mm_and_ps(x.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  return {_mm_and_ps(x.v, _mm_cmple_ps(magnitude, _mm_set1_ps(3.4028235e38f)))};
}
// Adds y or +0 in each lane, which is the scalar form for every x but -0
// (which -0 + +0 turns into +0).
inline TwoDoubles plusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(_mm_add_pd(x.v, _mm_and_pd(where.v, y.v)));
}
inline TwoDoubles minusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(_mm_sub_pd(x.v, _mm_and_pd(where.v, y.v)));
}
inline void storeTo(int32_t* to, TwoInts x) { _mm_storel_epi64(reinterpret_cast<__m128i*>(to), x.v); }
inline void storeTo(float* to, TwoFloats x) { _mm_storel_pi(reinterpret_cast<__m64*>(to), x.v); }

// Four samples, in AVX2 registers (integers and floats in SSE2 ones).
struct FourFloats {
  __m128 v;
};
struct FourInts {
  __m128i v;
};
struct FourDoubles {
  __m256d v;
  FourDoubles() = default;
  __attribute__((target("avx2"))) explicit FourDoubles(__m256d x) : v(x) {}
  __attribute__((target("avx2"))) explicit FourDoubles(double x) : v(_mm256_set1_pd(x)) {}
};

__attribute__((target("avx2"))) inline FourDoubles operator+(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_add_pd(a.v, b.v));
}
__attribute__((target("avx2"))) inline FourDoubles operator-(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_sub_pd(a.v, b.v));
}
__attribute__((target("avx2"))) inline FourDoubles operator*(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_mul_pd(a.v, b.v));
}
__attribute__((target("avx2"))) inline FourDoubles operator<(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ));
}
__attribute__((target("avx2"))) inline FourDoubles operator>=(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ));
}
__attribute__((target("avx2"))) inline FourDoubles widened(FourFloats x) { return FourDoubles(_mm256_cvtps_pd(x.v)); }
__attribute__((target("avx2"))) inline FourDoubles widened(FourInts x) { return FourDoubles(_mm256_cvtepi32_pd(x.v)); }
__attribute__((target("avx2"))) inline FourFloats narrowed(FourDoubles x) { return {_mm256_cvtpd_ps(x.v)}; }
__attribute__((target("avx2"))) inline FourInts truncated(FourDoubles x) { return {_mm256_cvttpd_epi32(x.v)}; }
__attribute__((target("avx2"))) inline FourDoubles plusWhere(FourDoubles where, FourDoubles x, FourDoubles y) {
  return FourDoubles(_mm256_add_pd(x.v, _mm256_and_pd(where.v, y.v)));
}
__attribute__((target("avx2"))) inline FourDoubles minusWhere(FourDoubles where, FourDoubles x, FourDoubles y) {
  return FourDoubles(_mm256_sub_pd(x.v, _mm256_and_pd(where.v, y.v)));
}
__attribute__((target("avx2"))) inline void storeTo(int32_t* to, FourInts x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x.v);
}
__attribute__((target("avx2"))) inline void storeTo(float* to, FourFloats x) { _mm_storeu_ps(to, x.v); }

// Eight floats and eight integers in AVX2 registers, for table look-ups.
struct EightFloats {
  __m256 v;
};
struct EightInts {
  __m256i v;
};

inline int32_t truncated(float x) { return static_cast<int32_t>(x); }
inline float toFloat(int32_t x) { return static_cast<float>(x); }
inline float gathered(const float* table, int32_t index) { return table[index]; }

__attribute__((target("avx2"))) inline EightFloats operator-(EightFloats a, EightFloats b) {
  return {_mm256_sub_ps(a.v, b.v)};
}
__attribute__((target("avx2"))) inline EightInts operator+(EightInts a, int32_t b) {
  return {_mm256_add_epi32(a.v, _mm256_set1_epi32(b))};
}
__attribute__((target("avx2"))) inline EightInts operator&(EightInts a, int32_t b) {
  return {_mm256_and_si256(a.v, _mm256_set1_epi32(b))};
}
__attribute__((target("avx2"))) inline EightInts truncated(EightFloats x) { return {_mm256_cvttps_epi32(x.v)}; }
__attribute__((target("avx2"))) inline EightFloats toFloat(EightInts x) { return {_mm256_cvtepi32_ps(x.v)}; }
__attribute__((target("avx2"))) inline EightFloats gathered(const float* table, EightInts index) {
  return {_mm256_i32gather_ps(table, index.v, 4)};
}

}  // namespace lanes
