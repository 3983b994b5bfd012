// Lanes of doubles, floats and 32-bit integers for the block forms of the
// voices and the playing layer: an element's arithmetic is written once over
// a lane type, and runs on a double (one sample) or on two, four or eight
// samples side by side, each lane rounding as the scalar form does (the same
// operations in the same order; the build does not contract them). Nothing
// outside this header names a processor's vector instructions, and the
// processor's features are chosen here: which form the lanes take, whether
// the wide lanes (four doubles, eight floats) and AVX-512VL's registers may
// be used, and the register that holds the flush-to-zero mode
// (host/DenormalGuard.h).
//
// The lane types mirror the scalar ones: a float widens to a double exactly
// (widened), a double rounds to a float (narrowed), an integer truncates
// from a double (truncated). A comparison gives a mask, every bit of a lane
// set where it holds. The forms, one per target, give the same bits:
//  - SSE2 (every x86-64 processor): two and four lanes in SSE2 registers;
//    the wide lanes in AVX2 ones, for functions compiled for it
//    (LANES_WIDE_FUNCTION: target("avx2")) that inline everything they
//    call (flatten), run only where wideLanesAvailable() says so; and the
//    same two and four lanes with AVX-512VL's 32 registers, for functions
//    compiled for it (LANES_MANY_REGISTERS_FUNCTION), only where
//    manyRegistersAvailable() says so;
//  - NEON (every AArch64 processor): two and four lanes in NEON registers;
//  - SIMD128 (WebAssembly built with -msimd128): two and four lanes in
//    128-bit values;
//  - scalar: each lane its own double, float or integer, in plain C++. It
//    is the form on any other processor, and on x86-64 with
//    INSTRUMENTS_SCALAR_LANES (the build option of that name), so that the
//    samples of the vector forms can be held to it on one machine.
// Where the wide lanes do not run (every form but SSE2 on a processor with
// AVX2), they are the scalar form's, so that the code over them compiles.
#pragma once

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64)
#define LANES_X86_64 1
#include <immintrin.h>
#endif

#if defined(INSTRUMENTS_SCALAR_LANES)
#define LANES_SCALAR 1
#elif defined(LANES_X86_64)
#define LANES_SSE2 1
#elif defined(__aarch64__)
#define LANES_NEON 1
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#define LANES_SIMD128 1
#include <wasm_simd128.h>
#else
#define LANES_SCALAR 1
#endif

#if defined(LANES_SSE2)
#define LANES_WIDE_FUNCTION __attribute__((target("avx2")))
#define LANES_MANY_REGISTERS_FUNCTION __attribute__((target("avx2,avx512f,avx512vl")))
#else
#define LANES_WIDE_FUNCTION
#define LANES_MANY_REGISTERS_FUNCTION
#endif

namespace lanes {

// The form of the two- and four-lane types, as the tools print it.
#if defined(LANES_SSE2)
inline constexpr const char* kForm = "sse2";
#elif defined(LANES_NEON)
inline constexpr const char* kForm = "neon";
#elif defined(LANES_SIMD128)
inline constexpr const char* kForm = "simd128";
#else
inline constexpr const char* kForm = "scalar";
#endif

// Whether functions over the wide lanes (LANES_WIDE_FUNCTION) may run on
// this processor: AVX2, asked once. Only in an optimised build: the wide
// functions keep their AVX2 values in registers by inlining everything they
// call, and an unoptimised build (which inlines nothing but always_inline)
// would pass them to helpers compiled for the baseline processor, which
// read them as something else. There the two- and four-lane forms run, with
// the same bits.
inline bool wideLanesAvailable() {
#if defined(LANES_SSE2) && defined(__OPTIMIZE__)
  static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return available;
#else
  return false;
#endif
}

// Whether functions compiled for AVX-512VL (LANES_MANY_REGISTERS_FUNCTION)
// may run on this processor: the two- and four-lane types in the same
// 128-bit operations, with 32 vector registers rather than 16, so that a
// loop over many voices' state keeps it in registers. Only in an optimised
// build, as wideLanesAvailable().
inline bool manyRegistersAvailable() {
#if defined(LANES_SSE2) && defined(__OPTIMIZE__)
  static const bool available =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"));
  return available;
#else
  return false;
#endif
}

// The processor's flush-to-zero mode, which host/DenormalGuard.h sets for
// the length of a perform call: on x86-64, MXCSR's flush-to-zero and
// denormals-are-zero (whatever the lanes' form, since the scalar
// instructions obey it too); on AArch64, FPCR.FZ, which flushes subnormal
// operands and results of single and double precision alike. Elsewhere no
// such mode exists (kFlushModeExists false) and the guard does nothing.
namespace fpmode {
#if defined(LANES_X86_64)
inline constexpr bool kFlushModeExists = true;
using Word = unsigned;
inline constexpr Word kFlushBits = 0x8000 | 0x0040;
inline Word read() { return _mm_getcsr(); }
inline void write(Word w) { _mm_setcsr(w); }
#elif defined(__aarch64__)
inline constexpr bool kFlushModeExists = true;
using Word = unsigned long;
inline constexpr Word kFlushBits = Word{1} << 24;
inline Word read() {
  Word w;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
  return w;
}
inline void write(Word w) { __asm__ __volatile__("msr fpcr, %0" : : "r"(w)); }
#else
inline constexpr bool kFlushModeExists = false;
using Word = unsigned;
inline constexpr Word kFlushBits = 0;
inline Word read() { return 0; }
inline void write(Word) {}
#endif
}  // namespace fpmode

// One sample.
inline double widened(float x) { return x; }
inline double widened(int32_t x) { return x; }
inline float narrowed(double x) { return static_cast<float>(x); }
inline int32_t truncated(double x) { return static_cast<int32_t>(x); }
inline int32_t truncated(float x) { return static_cast<int32_t>(x); }
inline float toFloat(int32_t x) { return static_cast<float>(x); }
inline float gathered(const float* table, int32_t index) { return table[index]; }
// x + y where `where` holds, else x itself.
inline double plusWhere(bool where, double x, double y) { return where ? x + y : x; }
inline double minusWhere(bool where, double x, double y) { return where ? x - y : x; }
// The product of two floats, rounded once: exact in double, so the float
// product and the double product rounded to a float are the same (the same
// rounding of the same value, flush-to-zero included).
inline float product(float x, float y) { return x * y; }
// The difference of two floats, rounded once to a float: the difference
// taken in double and rounded to a float is rounded twice, which for a sum
// or a difference in a format of at least 2 x 24 + 2 bits (double's 53)
// gives the correctly rounded float, this one (flush-to-zero included: both
// see a subnormal operand as 0 and make a subnormal result 0).
inline float difference(float x, float y) { return x - y; }
// x where it is finite, else +0.
inline float finiteOrZero(float x) { return isfinite(x) ? x : 0.0f; }
inline void storeTo(int32_t* to, int32_t x) { *to = x; }
inline void storeTo(float* to, float x) { *to = x; }

// The scalar form: N lanes of T, each its own value, every operation the
// one-sample operation lane by lane. A mask lane is all ones or all zeros
// in the bits of T.
namespace scalar {

template <class T, int N>
struct Pack {
  T v[N];
  Pack() = default;
  explicit Pack(T x) {
    for (T& lane : v) lane = x;
  }
};

template <class T>
using BitsOf = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

template <class T>
inline T maskLane(bool holds) {
  return std::bit_cast<T>(holds ? ~BitsOf<T>{0} : BitsOf<T>{0});
}

template <class T, int N, class F>
inline Pack<T, N> eachOf(const Pack<T, N>& a, const Pack<T, N>& b, F f) {
  Pack<T, N> r;
  for (int k = 0; k < N; ++k) r.v[k] = f(a.v[k], b.v[k]);
  return r;
}

template <class T, int N>
inline Pack<T, N> operator+(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return x + y; });
}
template <class T, int N>
inline Pack<T, N> operator-(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return x - y; });
}
template <class T, int N>
inline Pack<T, N> operator*(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return x * y; });
}
template <class T, int N>
inline Pack<T, N> operator/(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return x / y; });
}
template <class T, int N>
inline Pack<T, N> operator<(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return maskLane<T>(x < y); });
}
template <class T, int N>
inline Pack<T, N> operator>(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return maskLane<T>(x > y); });
}
template <class T, int N>
inline Pack<T, N> operator<=(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return maskLane<T>(x <= y); });
}
template <class T, int N>
inline Pack<T, N> operator>=(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return maskLane<T>(x >= y); });
}
template <class T, int N>
inline Pack<T, N> operator&(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b,
                [](T x, T y) { return std::bit_cast<T>(std::bit_cast<BitsOf<T>>(x) & std::bit_cast<BitsOf<T>>(y)); });
}
template <int N>
inline Pack<int32_t, N> operator|(const Pack<int32_t, N>& a, const Pack<int32_t, N>& b) {
  return eachOf(a, b, [](int32_t x, int32_t y) { return x | y; });
}
template <int N>
inline Pack<int32_t, N> operator^(const Pack<int32_t, N>& a, const Pack<int32_t, N>& b) {
  return eachOf(a, b, [](int32_t x, int32_t y) { return x ^ y; });
}
template <int N>
inline Pack<int32_t, N> operator+(const Pack<int32_t, N>& a, int32_t b) {
  return a + Pack<int32_t, N>(b);
}
template <int N>
inline Pack<int32_t, N> operator&(const Pack<int32_t, N>& a, int32_t b) {
  return eachOf(a, Pack<int32_t, N>(b), [](int32_t x, int32_t y) { return x & y; });
}

template <class To, class From, int N, class F>
inline Pack<To, N> converted(const Pack<From, N>& x, F f) {
  Pack<To, N> r;
  for (int k = 0; k < N; ++k) r.v[k] = f(x.v[k]);
  return r;
}

template <int N>
inline Pack<double, N> widened(const Pack<float, N>& x) {
  return converted<double>(x, [](float y) { return lanes::widened(y); });
}
template <int N>
inline Pack<double, N> widened(const Pack<int32_t, N>& x) {
  return converted<double>(x, [](int32_t y) { return lanes::widened(y); });
}
// The rounded value, held where the optimiser cannot see through it: GCC 12
// vectorises a loop of conversions and then takes a rounding to float and
// back (widened(narrowed(x))) for no operation at all, which it is not.
template <class T>
inline T opaque(T x) {
  __asm__("" : "+g"(x));
  return x;
}
template <int N>
inline Pack<float, N> narrowed(const Pack<double, N>& x) {
  return converted<float>(x, [](double y) { return opaque(lanes::narrowed(y)); });
}
template <int N>
inline Pack<int32_t, N> truncated(const Pack<double, N>& x) {
  return converted<int32_t>(x, [](double y) { return opaque(lanes::truncated(y)); });
}
template <int N>
inline Pack<int32_t, N> truncated(const Pack<float, N>& x) {
  return converted<int32_t>(x, [](float y) { return lanes::truncated(y); });
}
template <int N>
inline Pack<float, N> toFloat(const Pack<int32_t, N>& x) {
  return converted<float>(x, [](int32_t y) { return lanes::toFloat(y); });
}
template <int N>
inline Pack<float, N> gathered(const float* table, const Pack<int32_t, N>& index) {
  return converted<float>(index, [table](int32_t i) { return table[i]; });
}
template <int N>
inline Pack<float, N> product(const Pack<float, N>& x, const Pack<float, N>& y) {
  return x * y;
}
template <int N>
inline Pack<float, N> difference(const Pack<float, N>& x, const Pack<float, N>& y) {
  return x - y;
}
template <int N>
inline Pack<float, N> finiteOrZero(const Pack<float, N>& x) {
  return converted<float>(x, [](float y) { return lanes::finiteOrZero(y); });
}
// Adds y or +0 in each lane, which is the scalar form for every x but -0
// (which -0 + +0 turns into +0).
template <class T, int N>
inline Pack<T, N> plusWhere(const Pack<T, N>& where, const Pack<T, N>& x, const Pack<T, N>& y) {
  return x + (where & y);
}
template <class T, int N>
inline Pack<T, N> minusWhere(const Pack<T, N>& where, const Pack<T, N>& x, const Pack<T, N>& y) {
  return x - (where & y);
}
// |x|: the sign bit cleared.
template <class T, int N>
inline Pack<T, N> magnitude(const Pack<T, N>& x) {
  return converted<T>(x, [](T y) { return std::bit_cast<T>(std::bit_cast<BitsOf<T>>(y) & (~BitsOf<T>{0} >> 1)); });
}
// a where a > b, else b (so b where either is NaN).
template <class T, int N>
inline Pack<T, N> larger(const Pack<T, N>& a, const Pack<T, N>& b) {
  return eachOf(a, b, [](T x, T y) { return x > y ? x : y; });
}
// Bit k set where lane k of a mask holds.
template <class T, int N>
inline int maskBits(const Pack<T, N>& mask) {
  int bits = 0;
  for (int k = 0; k < N; ++k) bits |= (std::bit_cast<BitsOf<T>>(mask.v[k]) >> (8 * sizeof(T) - 1) != 0) << k;
  return bits;
}
template <int N>
inline bool allZero(const Pack<int32_t, N>& x) {
  int32_t any = 0;
  for (const int32_t lane : x.v) any |= lane;
  return any == 0;
}

template <class T, int N>
inline Pack<T, N> loaded(const T* from) {
  Pack<T, N> r;
  memcpy(r.v, from, sizeof r.v);
  return r;
}
template <class T, int N>
inline void storeTo(T* to, const Pack<T, N>& x) {
  memcpy(to, x.v, sizeof x.v);
}
template <class T, int N>
inline T lane(const Pack<T, N>& x, int k) {
  return x.v[k];
}
template <class T, int N>
inline Pack<T, N / 2> lowHalf(const Pack<T, N>& x) {
  return loaded<T, N / 2>(x.v);
}
template <class T, int N>
inline Pack<T, N / 2> highHalf(const Pack<T, N>& x) {
  return loaded<T, N / 2>(x.v + N / 2);
}
template <class T, int N>
inline Pack<T, 2 * N> joined(const Pack<T, N>& low, const Pack<T, N>& high) {
  Pack<T, 2 * N> r;
  memcpy(r.v, low.v, sizeof low.v);
  memcpy(r.v + N, high.v, sizeof high.v);
  return r;
}

}  // namespace scalar

// The wide lanes outside the SSE2 form: the scalar form's.
#if !defined(LANES_SSE2)
using FourDoubles = scalar::Pack<double, 4>;
using EightFloats = scalar::Pack<float, 8>;
using EightInts = scalar::Pack<int32_t, 8>;
#endif

#if defined(LANES_SCALAR)

using TwoDoubles = scalar::Pack<double, 2>;
using TwoFloats = scalar::Pack<float, 2>;
using TwoInts = scalar::Pack<int32_t, 2>;
using FourFloats = scalar::Pack<float, 4>;
using FourInts = scalar::Pack<int32_t, 4>;
using scalar::allZero;
using scalar::difference;
using scalar::finiteOrZero;
using scalar::gathered;
using scalar::highHalf;
using scalar::joined;
using scalar::lane;
using scalar::larger;
using scalar::lowHalf;
using scalar::magnitude;
using scalar::maskBits;
using scalar::minusWhere;
using scalar::narrowed;
using scalar::plusWhere;
using scalar::product;
using scalar::storeTo;
using scalar::toFloat;
using scalar::truncated;
using scalar::widened;
inline TwoDoubles loadedPair(const double* from) { return scalar::loaded<double, 2>(from); }
inline FourFloats loadedFour(const float* from) { return scalar::loaded<float, 4>(from); }
inline FourInts loadedFour(const int32_t* from) { return scalar::loaded<int32_t, 4>(from); }
inline FourInts fourOf(int32_t x) { return FourInts(x); }
inline FourFloats fourOf(float a, float b, float c, float d) {
  FourFloats r;
  r.v[0] = a, r.v[1] = b, r.v[2] = c, r.v[3] = d;
  return r;
}

#elif defined(LANES_SSE2)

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
struct FourFloats {
  __m128 v;
  FourFloats() = default;
  explicit FourFloats(__m128 x) : v(x) {}
  explicit FourFloats(float x) : v(_mm_set1_ps(x)) {}
};
struct FourInts {
  __m128i v;
};

inline TwoDoubles operator+(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_add_pd(a.v, b.v)); }
inline TwoDoubles operator-(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_sub_pd(a.v, b.v)); }
inline TwoDoubles operator*(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_mul_pd(a.v, b.v)); }
inline TwoDoubles operator/(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_div_pd(a.v, b.v)); }
inline TwoDoubles operator<(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_cmplt_pd(a.v, b.v)); }
inline TwoDoubles operator>(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_cmpgt_pd(a.v, b.v)); }
inline TwoDoubles operator>=(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_cmpge_pd(a.v, b.v)); }
inline TwoDoubles widened(TwoFloats x) { return TwoDoubles(_mm_cvtps_pd(x.v)); }
inline TwoDoubles widened(TwoInts x) { return TwoDoubles(_mm_cvtepi32_pd(x.v)); }
inline TwoFloats narrowed(TwoDoubles x) { return {_mm_cvtpd_ps(x.v)}; }
inline TwoInts truncated(TwoDoubles x) { return {_mm_cvttpd_epi32(x.v)}; }
inline TwoFloats product(TwoFloats x, TwoFloats y) { return {_mm_mul_ps(x.v, y.v)}; }
inline TwoFloats difference(TwoFloats x, TwoFloats y) { return {_mm_sub_ps(x.v, y.v)}; }
inline __m128 magnitudeOf(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
inline TwoDoubles magnitude(TwoDoubles x) { return TwoDoubles(_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)); }
// |x| at most the largest float: false for the infinities and NaN.
inline __m128 finiteOrZeroOf(__m128 x) { return _mm_and_ps(x, _mm_cmple_ps(magnitudeOf(x), _mm_set1_ps(FLT_MAX))); }
inline TwoFloats finiteOrZero(TwoFloats x) { return {finiteOrZeroOf(x.v)}; }
// Adds y or +0 in each lane, which is the scalar form for every x but -0
// (which -0 + +0 turns into +0).
inline TwoDoubles plusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(_mm_add_pd(x.v, _mm_and_pd(where.v, y.v)));
}
inline TwoDoubles minusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(_mm_sub_pd(x.v, _mm_and_pd(where.v, y.v)));
}
inline int maskBits(TwoDoubles mask) { return _mm_movemask_pd(mask.v); }
inline void storeTo(int32_t* to, TwoInts x) { _mm_storel_epi64(reinterpret_cast<__m128i*>(to), x.v); }
inline void storeTo(float* to, TwoFloats x) { _mm_storel_pi(reinterpret_cast<__m64*>(to), x.v); }
inline void storeTo(double* to, TwoDoubles x) { _mm_storeu_pd(to, x.v); }
inline double lane(TwoDoubles x, int k) { return _mm_cvtsd_f64(k == 0 ? x.v : _mm_unpackhi_pd(x.v, x.v)); }
inline float lane(TwoFloats x, int k) { return _mm_cvtss_f32(k == 0 ? x.v : _mm_shuffle_ps(x.v, x.v, 1)); }

inline FourFloats operator+(FourFloats a, FourFloats b) { return FourFloats(_mm_add_ps(a.v, b.v)); }
inline FourFloats operator-(FourFloats a, FourFloats b) { return FourFloats(_mm_sub_ps(a.v, b.v)); }
inline FourFloats operator*(FourFloats a, FourFloats b) { return FourFloats(_mm_mul_ps(a.v, b.v)); }
inline FourFloats operator<=(FourFloats a, FourFloats b) { return FourFloats(_mm_cmple_ps(a.v, b.v)); }
inline FourFloats magnitude(FourFloats x) { return FourFloats(magnitudeOf(x.v)); }
// maxps: its first operand where it is the larger, else the second (so the
// second where either is NaN).
inline FourFloats larger(FourFloats a, FourFloats b) { return FourFloats(_mm_max_ps(a.v, b.v)); }
inline FourFloats finiteOrZero(FourFloats x) { return FourFloats(finiteOrZeroOf(x.v)); }
inline FourFloats product(FourFloats x, FourFloats y) { return FourFloats(_mm_mul_ps(x.v, y.v)); }
inline int maskBits(FourFloats mask) { return _mm_movemask_ps(mask.v); }
inline void storeTo(float* to, FourFloats x) { _mm_storeu_ps(to, x.v); }
inline TwoFloats lowHalf(FourFloats x) { return {x.v}; }
inline TwoFloats highHalf(FourFloats x) { return {_mm_movehl_ps(x.v, x.v)}; }
inline FourFloats joined(TwoFloats low, TwoFloats high) { return FourFloats(_mm_movelh_ps(low.v, high.v)); }
inline FourInts operator|(FourInts a, FourInts b) { return {_mm_or_si128(a.v, b.v)}; }
inline FourInts operator^(FourInts a, FourInts b) { return {_mm_xor_si128(a.v, b.v)}; }
inline bool allZero(FourInts x) { return _mm_movemask_epi8(_mm_cmpeq_epi32(x.v, _mm_setzero_si128())) == 0xffff; }

// Lanes loaded from consecutive values, anywhere in memory.
inline TwoDoubles loadedPair(const double* from) { return TwoDoubles(_mm_loadu_pd(from)); }
inline FourFloats loadedFour(const float* from) { return FourFloats(_mm_loadu_ps(from)); }
inline FourInts loadedFour(const int32_t* from) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))}; }
inline FourInts fourOf(int32_t x) { return {_mm_set1_epi32(x)}; }
inline FourFloats fourOf(float a, float b, float c, float d) { return FourFloats(_mm_setr_ps(a, b, c, d)); }

// Pairs put together and taken apart.
inline TwoDoubles pairOf(double low, double high) { return TwoDoubles(_mm_set_pd(high, low)); }
inline TwoDoubles pairOf(const double* low, const double* high) {
  return TwoDoubles(_mm_loadh_pd(_mm_load_sd(low), high));
}
inline TwoFloats pairOf(float low, float high) { return {_mm_unpacklo_ps(_mm_set_ss(low), _mm_set_ss(high))}; }
inline TwoDoubles lows(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_unpacklo_pd(a.v, b.v)); }
inline TwoDoubles highs(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_unpackhi_pd(a.v, b.v)); }
inline TwoDoubles withLow(TwoDoubles x, double low) { return TwoDoubles(_mm_move_sd(x.v, _mm_set_sd(low))); }
inline TwoDoubles withHigh(TwoDoubles x, double high) { return TwoDoubles(_mm_unpacklo_pd(x.v, _mm_set_sd(high))); }
// {a0 b0, a1}: the low lanes' product, the high lane of a as it is.
inline TwoDoubles lowProduct(TwoDoubles a, TwoDoubles b) { return TwoDoubles(_mm_mul_sd(a.v, b.v)); }
inline void storeLow(double* to, TwoDoubles x) { _mm_storel_pd(to, x.v); }
inline void storeHigh(double* to, TwoDoubles x) { _mm_storeh_pd(to, x.v); }

// Four samples, in AVX2 registers (integers and floats in SSE2 ones).
struct FourDoubles {
  __m256d v;
  FourDoubles() = default;
  LANES_WIDE_FUNCTION explicit FourDoubles(__m256d x) : v(x) {}
  LANES_WIDE_FUNCTION explicit FourDoubles(double x) : v(_mm256_set1_pd(x)) {}
};

LANES_WIDE_FUNCTION inline FourDoubles operator+(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_add_pd(a.v, b.v));
}
LANES_WIDE_FUNCTION inline FourDoubles operator-(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_sub_pd(a.v, b.v));
}
LANES_WIDE_FUNCTION inline FourDoubles operator*(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_mul_pd(a.v, b.v));
}
LANES_WIDE_FUNCTION inline FourDoubles operator/(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_div_pd(a.v, b.v));
}
LANES_WIDE_FUNCTION inline FourDoubles operator<(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ));
}
LANES_WIDE_FUNCTION inline FourDoubles operator>=(FourDoubles a, FourDoubles b) {
  return FourDoubles(_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ));
}
LANES_WIDE_FUNCTION inline FourDoubles widened(FourFloats x) { return FourDoubles(_mm256_cvtps_pd(x.v)); }
LANES_WIDE_FUNCTION inline FourDoubles widened(FourInts x) { return FourDoubles(_mm256_cvtepi32_pd(x.v)); }
LANES_WIDE_FUNCTION inline FourFloats narrowed(FourDoubles x) { return FourFloats(_mm256_cvtpd_ps(x.v)); }
LANES_WIDE_FUNCTION inline FourInts truncated(FourDoubles x) { return {_mm256_cvttpd_epi32(x.v)}; }
LANES_WIDE_FUNCTION inline FourDoubles plusWhere(FourDoubles where, FourDoubles x, FourDoubles y) {
  return FourDoubles(_mm256_add_pd(x.v, _mm256_and_pd(where.v, y.v)));
}
LANES_WIDE_FUNCTION inline FourDoubles minusWhere(FourDoubles where, FourDoubles x, FourDoubles y) {
  return FourDoubles(_mm256_sub_pd(x.v, _mm256_and_pd(where.v, y.v)));
}
LANES_WIDE_FUNCTION inline FourDoubles magnitude(FourDoubles x) {
  return FourDoubles(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v));
}
LANES_WIDE_FUNCTION inline int maskBits(FourDoubles mask) { return _mm256_movemask_pd(mask.v); }
LANES_WIDE_FUNCTION inline void storeTo(double* to, FourDoubles x) { _mm256_storeu_pd(to, x.v); }
LANES_WIDE_FUNCTION inline void storeTo(int32_t* to, FourInts x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x.v);
}
LANES_WIDE_FUNCTION inline FourDoubles loadedFour(const double* from) { return FourDoubles(_mm256_loadu_pd(from)); }
// Four doubles from four places, and lane k of x to place k.
LANES_WIDE_FUNCTION inline FourDoubles fourOf(double a, double b, double c, double d) {
  return FourDoubles(_mm256_set_pd(d, c, b, a));
}
LANES_WIDE_FUNCTION inline void storeEach(double* a, double* b, double* c, double* d, FourDoubles x) {
  const __m128d low = _mm256_castpd256_pd128(x.v);
  const __m128d high = _mm256_extractf128_pd(x.v, 1);
  _mm_storel_pd(a, low);
  _mm_storeh_pd(b, low);
  _mm_storel_pd(c, high);
  _mm_storeh_pd(d, high);
}
// {a, a + 1, a + 2, a + 3}.
LANES_WIDE_FUNCTION inline FourDoubles countingFrom(double a) {
  return FourDoubles(_mm256_add_pd(_mm256_set1_pd(a), _mm256_set_pd(3.0, 2.0, 1.0, 0.0)));
}

// Eight floats and eight integers in AVX2 registers, for table look-ups.
struct EightFloats {
  __m256 v;
};
struct EightInts {
  __m256i v;
};

LANES_WIDE_FUNCTION inline EightFloats loadedEight(const float* from) { return EightFloats{_mm256_loadu_ps(from)}; }
LANES_WIDE_FUNCTION inline FourFloats lowHalf(EightFloats x) { return FourFloats(_mm256_castps256_ps128(x.v)); }
LANES_WIDE_FUNCTION inline FourFloats highHalf(EightFloats x) { return FourFloats(_mm256_extractf128_ps(x.v, 1)); }
LANES_WIDE_FUNCTION inline EightFloats operator-(EightFloats a, EightFloats b) { return {_mm256_sub_ps(a.v, b.v)}; }
LANES_WIDE_FUNCTION inline EightInts operator+(EightInts a, int32_t b) {
  return {_mm256_add_epi32(a.v, _mm256_set1_epi32(b))};
}
LANES_WIDE_FUNCTION inline EightInts operator&(EightInts a, int32_t b) {
  return {_mm256_and_si256(a.v, _mm256_set1_epi32(b))};
}
LANES_WIDE_FUNCTION inline EightInts truncated(EightFloats x) { return {_mm256_cvttps_epi32(x.v)}; }
LANES_WIDE_FUNCTION inline EightFloats toFloat(EightInts x) { return {_mm256_cvtepi32_ps(x.v)}; }
LANES_WIDE_FUNCTION inline EightFloats gathered(const float* table, EightInts index) {
  return {_mm256_i32gather_ps(table, index.v, 4)};
}

#elif defined(LANES_NEON)

// Two samples in 64-bit NEON registers (doubles in 128-bit ones), four in
// 128-bit ones. Masks are kept in the lanes' own type, as SSE2 keeps them.
struct TwoFloats {
  float32x2_t v;
};
struct TwoInts {
  int32x2_t v;
};
struct TwoDoubles {
  float64x2_t v;
  TwoDoubles() = default;
  explicit TwoDoubles(float64x2_t x) : v(x) {}
  explicit TwoDoubles(double x) : v(vdupq_n_f64(x)) {}
};
struct FourFloats {
  float32x4_t v;
  FourFloats() = default;
  explicit FourFloats(float32x4_t x) : v(x) {}
  explicit FourFloats(float x) : v(vdupq_n_f32(x)) {}
};
struct FourInts {
  int32x4_t v;
};

inline TwoDoubles maskOf(uint64x2_t m) { return TwoDoubles(vreinterpretq_f64_u64(m)); }
inline uint64x2_t bitsOf(TwoDoubles x) { return vreinterpretq_u64_f64(x.v); }
inline TwoDoubles operator+(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vaddq_f64(a.v, b.v)); }
inline TwoDoubles operator-(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vsubq_f64(a.v, b.v)); }
inline TwoDoubles operator*(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vmulq_f64(a.v, b.v)); }
inline TwoDoubles operator/(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vdivq_f64(a.v, b.v)); }
inline TwoDoubles magnitude(TwoDoubles x) { return TwoDoubles(vabsq_f64(x.v)); }
inline TwoDoubles operator<(TwoDoubles a, TwoDoubles b) { return maskOf(vcltq_f64(a.v, b.v)); }
inline TwoDoubles operator>(TwoDoubles a, TwoDoubles b) { return maskOf(vcgtq_f64(a.v, b.v)); }
inline TwoDoubles operator>=(TwoDoubles a, TwoDoubles b) { return maskOf(vcgeq_f64(a.v, b.v)); }
inline TwoDoubles widened(TwoFloats x) { return TwoDoubles(vcvt_f64_f32(x.v)); }
inline TwoDoubles widened(TwoInts x) { return TwoDoubles(vcvtq_f64_s64(vmovl_s32(x.v))); }
inline TwoFloats narrowed(TwoDoubles x) { return {vcvt_f32_f64(x.v)}; }
// Toward zero into 64 bits, then saturated to 32: what a double's
// conversion to a 32-bit integer gives on this processor, for every value.
inline TwoInts truncated(TwoDoubles x) { return {vqmovn_s64(vcvtq_s64_f64(x.v))}; }
inline TwoFloats product(TwoFloats x, TwoFloats y) { return {vmul_f32(x.v, y.v)}; }
inline TwoFloats difference(TwoFloats x, TwoFloats y) { return {vsub_f32(x.v, y.v)}; }
inline TwoFloats finiteOrZero(TwoFloats x) {
  const uint32x2_t finite = vcle_f32(vabs_f32(x.v), vdup_n_f32(FLT_MAX));
  return {vreinterpret_f32_u32(vand_u32(vreinterpret_u32_f32(x.v), finite))};
}
inline TwoDoubles plusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return x + maskOf(vandq_u64(bitsOf(where), bitsOf(y)));
}
inline TwoDoubles minusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return x - maskOf(vandq_u64(bitsOf(where), bitsOf(y)));
}
inline int maskBits(TwoDoubles mask) {
  const uint64x2_t top = vshrq_n_u64(bitsOf(mask), 63);
  return static_cast<int>(vgetq_lane_u64(top, 0) | vgetq_lane_u64(top, 1) << 1);
}
inline void storeTo(int32_t* to, TwoInts x) { vst1_s32(to, x.v); }
inline void storeTo(float* to, TwoFloats x) { vst1_f32(to, x.v); }
inline void storeTo(double* to, TwoDoubles x) { vst1q_f64(to, x.v); }
inline double lane(TwoDoubles x, int k) { return k == 0 ? vgetq_lane_f64(x.v, 0) : vgetq_lane_f64(x.v, 1); }
inline float lane(TwoFloats x, int k) { return k == 0 ? vget_lane_f32(x.v, 0) : vget_lane_f32(x.v, 1); }

inline FourFloats operator+(FourFloats a, FourFloats b) { return FourFloats(vaddq_f32(a.v, b.v)); }
inline FourFloats operator-(FourFloats a, FourFloats b) { return FourFloats(vsubq_f32(a.v, b.v)); }
inline FourFloats operator*(FourFloats a, FourFloats b) { return FourFloats(vmulq_f32(a.v, b.v)); }
inline FourFloats operator<=(FourFloats a, FourFloats b) {
  return FourFloats(vreinterpretq_f32_u32(vcleq_f32(a.v, b.v)));
}
inline FourFloats magnitude(FourFloats x) { return FourFloats(vabsq_f32(x.v)); }
// a where a > b, else b (so b where either is NaN), as SSE2's maxps.
inline FourFloats larger(FourFloats a, FourFloats b) { return FourFloats(vbslq_f32(vcgtq_f32(a.v, b.v), a.v, b.v)); }
inline FourFloats finiteOrZero(FourFloats x) {
  const uint32x4_t finite = vcleq_f32(vabsq_f32(x.v), vdupq_n_f32(FLT_MAX));
  return FourFloats(vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(x.v), finite)));
}
inline FourFloats product(FourFloats x, FourFloats y) { return FourFloats(vmulq_f32(x.v, y.v)); }
inline int maskBits(FourFloats mask) {
  const uint32x4_t top = vshrq_n_u32(vreinterpretq_u32_f32(mask.v), 31);
  const int32x4_t shifts = {0, 1, 2, 3};
  return static_cast<int>(vaddvq_u32(vshlq_u32(top, shifts)));
}
inline void storeTo(float* to, FourFloats x) { vst1q_f32(to, x.v); }
inline TwoFloats lowHalf(FourFloats x) { return {vget_low_f32(x.v)}; }
inline TwoFloats highHalf(FourFloats x) { return {vget_high_f32(x.v)}; }
inline FourFloats joined(TwoFloats low, TwoFloats high) { return FourFloats(vcombine_f32(low.v, high.v)); }
inline FourInts operator|(FourInts a, FourInts b) { return {vorrq_s32(a.v, b.v)}; }
inline FourInts operator^(FourInts a, FourInts b) { return {veorq_s32(a.v, b.v)}; }
inline bool allZero(FourInts x) { return vmaxvq_u32(vreinterpretq_u32_s32(x.v)) == 0; }

inline TwoDoubles loadedPair(const double* from) { return TwoDoubles(vld1q_f64(from)); }
inline FourFloats loadedFour(const float* from) { return FourFloats(vld1q_f32(from)); }
inline FourInts loadedFour(const int32_t* from) { return {vld1q_s32(from)}; }
inline FourInts fourOf(int32_t x) { return {vdupq_n_s32(x)}; }
inline FourFloats fourOf(float a, float b, float c, float d) { return FourFloats(float32x4_t{a, b, c, d}); }

inline TwoDoubles pairOf(double low, double high) { return TwoDoubles(float64x2_t{low, high}); }
inline TwoDoubles pairOf(const double* low, const double* high) {
  return TwoDoubles(vld1q_lane_f64(high, vld1q_dup_f64(low), 1));
}
inline TwoFloats pairOf(float low, float high) { return {float32x2_t{low, high}}; }
inline TwoDoubles lows(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vzip1q_f64(a.v, b.v)); }
inline TwoDoubles highs(TwoDoubles a, TwoDoubles b) { return TwoDoubles(vzip2q_f64(a.v, b.v)); }
inline TwoDoubles withLow(TwoDoubles x, double low) { return TwoDoubles(vsetq_lane_f64(low, x.v, 0)); }
inline TwoDoubles withHigh(TwoDoubles x, double high) { return TwoDoubles(vsetq_lane_f64(high, x.v, 1)); }
inline TwoDoubles lowProduct(TwoDoubles a, TwoDoubles b) {
  return withLow(a, vgetq_lane_f64(a.v, 0) * vgetq_lane_f64(b.v, 0));
}
inline void storeLow(double* to, TwoDoubles x) { vst1q_lane_f64(to, x.v, 0); }
inline void storeHigh(double* to, TwoDoubles x) { vst1q_lane_f64(to, x.v, 1); }

// The wide lanes (the scalar form's) meeting the four-lane ones.
inline FourDoubles widened(FourFloats x) {
  float f[4];
  storeTo(f, x);
  return scalar::widened(scalar::loaded<float, 4>(f));
}
inline FourDoubles widened(FourInts x) {
  int32_t i[4];
  vst1q_s32(i, x.v);
  return scalar::widened(scalar::loaded<int32_t, 4>(i));
}
inline FourFloats narrowed(FourDoubles x) { return loadedFour(scalar::narrowed(x).v); }
inline FourInts truncated(FourDoubles x) { return loadedFour(scalar::truncated(x).v); }
inline void storeTo(int32_t* to, FourInts x) { vst1q_s32(to, x.v); }
inline FourFloats lowHalf(EightFloats x) { return loadedFour(x.v); }
inline FourFloats highHalf(EightFloats x) { return loadedFour(x.v + 4); }
using scalar::gathered;
using scalar::minusWhere;
using scalar::plusWhere;
using scalar::toFloat;
using scalar::truncated;

#elif defined(LANES_SIMD128)

// Two samples in the low lanes of a 128-bit value (doubles in both), four
// in all of it. Masks are kept in the lanes' own type, as SSE2 keeps them.
struct TwoFloats {
  v128_t v;
};
struct TwoInts {
  v128_t v;
};
struct TwoDoubles {
  v128_t v;
  TwoDoubles() = default;
  explicit TwoDoubles(v128_t x) : v(x) {}
  explicit TwoDoubles(double x) : v(wasm_f64x2_splat(x)) {}
};
struct FourFloats {
  v128_t v;
  FourFloats() = default;
  explicit FourFloats(v128_t x) : v(x) {}
  explicit FourFloats(float x) : v(wasm_f32x4_splat(x)) {}
};
struct FourInts {
  v128_t v;
};

inline TwoDoubles operator+(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_add(a.v, b.v)); }
inline TwoDoubles operator-(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_sub(a.v, b.v)); }
inline TwoDoubles operator*(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_mul(a.v, b.v)); }
inline TwoDoubles operator/(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_div(a.v, b.v)); }
inline TwoDoubles magnitude(TwoDoubles x) { return TwoDoubles(wasm_f64x2_abs(x.v)); }
inline TwoDoubles operator<(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_lt(a.v, b.v)); }
inline TwoDoubles operator>(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_gt(a.v, b.v)); }
inline TwoDoubles operator>=(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_f64x2_ge(a.v, b.v)); }
inline TwoDoubles widened(TwoFloats x) { return TwoDoubles(wasm_f64x2_promote_low_f32x4(x.v)); }
inline TwoDoubles widened(TwoInts x) { return TwoDoubles(wasm_f64x2_convert_low_i32x4(x.v)); }
inline TwoFloats narrowed(TwoDoubles x) { return {wasm_f32x4_demote_f64x2_zero(x.v)}; }
inline TwoInts truncated(TwoDoubles x) { return {wasm_i32x4_trunc_sat_f64x2_zero(x.v)}; }
inline TwoFloats product(TwoFloats x, TwoFloats y) { return {wasm_f32x4_mul(x.v, y.v)}; }
inline TwoFloats difference(TwoFloats x, TwoFloats y) { return {wasm_f32x4_sub(x.v, y.v)}; }
inline v128_t finiteOrZeroOf(v128_t x) {
  return wasm_v128_and(x, wasm_f32x4_le(wasm_f32x4_abs(x), wasm_f32x4_splat(FLT_MAX)));
}
inline TwoFloats finiteOrZero(TwoFloats x) { return {finiteOrZeroOf(x.v)}; }
inline TwoDoubles plusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(wasm_f64x2_add(x.v, wasm_v128_and(where.v, y.v)));
}
inline TwoDoubles minusWhere(TwoDoubles where, TwoDoubles x, TwoDoubles y) {
  return TwoDoubles(wasm_f64x2_sub(x.v, wasm_v128_and(where.v, y.v)));
}
inline int maskBits(TwoDoubles mask) { return static_cast<int>(wasm_i64x2_bitmask(mask.v)); }
inline void storeTo(int32_t* to, TwoInts x) { wasm_v128_store64_lane(to, x.v, 0); }
inline void storeTo(float* to, TwoFloats x) { wasm_v128_store64_lane(to, x.v, 0); }
inline void storeTo(double* to, TwoDoubles x) { wasm_v128_store(to, x.v); }
inline double lane(TwoDoubles x, int k) {
  return k == 0 ? wasm_f64x2_extract_lane(x.v, 0) : wasm_f64x2_extract_lane(x.v, 1);
}
inline float lane(TwoFloats x, int k) {
  return k == 0 ? wasm_f32x4_extract_lane(x.v, 0) : wasm_f32x4_extract_lane(x.v, 1);
}

inline FourFloats operator+(FourFloats a, FourFloats b) { return FourFloats(wasm_f32x4_add(a.v, b.v)); }
inline FourFloats operator-(FourFloats a, FourFloats b) { return FourFloats(wasm_f32x4_sub(a.v, b.v)); }
inline FourFloats operator*(FourFloats a, FourFloats b) { return FourFloats(wasm_f32x4_mul(a.v, b.v)); }
inline FourFloats operator<=(FourFloats a, FourFloats b) { return FourFloats(wasm_f32x4_le(a.v, b.v)); }
inline FourFloats magnitude(FourFloats x) { return FourFloats(wasm_f32x4_abs(x.v)); }
// a where a > b, else b (so b where either is NaN), as SSE2's maxps.
inline FourFloats larger(FourFloats a, FourFloats b) {
  return FourFloats(wasm_v128_bitselect(a.v, b.v, wasm_f32x4_gt(a.v, b.v)));
}
inline FourFloats finiteOrZero(FourFloats x) { return FourFloats(finiteOrZeroOf(x.v)); }
inline FourFloats product(FourFloats x, FourFloats y) { return FourFloats(wasm_f32x4_mul(x.v, y.v)); }
inline int maskBits(FourFloats mask) { return static_cast<int>(wasm_i32x4_bitmask(mask.v)); }
inline void storeTo(float* to, FourFloats x) { wasm_v128_store(to, x.v); }
inline TwoFloats lowHalf(FourFloats x) { return {x.v}; }
inline TwoFloats highHalf(FourFloats x) { return {wasm_i32x4_shuffle(x.v, x.v, 2, 3, 2, 3)}; }
inline FourFloats joined(TwoFloats low, TwoFloats high) {
  return FourFloats(wasm_i32x4_shuffle(low.v, high.v, 0, 1, 4, 5));
}
inline FourInts operator|(FourInts a, FourInts b) { return {wasm_v128_or(a.v, b.v)}; }
inline FourInts operator^(FourInts a, FourInts b) { return {wasm_v128_xor(a.v, b.v)}; }
inline bool allZero(FourInts x) { return !wasm_v128_any_true(x.v); }

inline TwoDoubles loadedPair(const double* from) { return TwoDoubles(wasm_v128_load(from)); }
inline FourFloats loadedFour(const float* from) { return FourFloats(wasm_v128_load(from)); }
inline FourInts loadedFour(const int32_t* from) { return {wasm_v128_load(from)}; }
inline FourInts fourOf(int32_t x) { return {wasm_i32x4_splat(x)}; }
inline FourFloats fourOf(float a, float b, float c, float d) { return FourFloats(wasm_f32x4_make(a, b, c, d)); }

inline TwoDoubles pairOf(double low, double high) { return TwoDoubles(wasm_f64x2_make(low, high)); }
inline TwoDoubles pairOf(const double* low, const double* high) {
  return TwoDoubles(wasm_v128_load64_lane(high, wasm_v128_load64_zero(low), 1));
}
inline TwoFloats pairOf(float low, float high) { return {wasm_f32x4_make(low, high, 0.0f, 0.0f)}; }
inline TwoDoubles lows(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_i64x2_shuffle(a.v, b.v, 0, 2)); }
inline TwoDoubles highs(TwoDoubles a, TwoDoubles b) { return TwoDoubles(wasm_i64x2_shuffle(a.v, b.v, 1, 3)); }
inline TwoDoubles withLow(TwoDoubles x, double low) { return TwoDoubles(wasm_f64x2_replace_lane(x.v, 0, low)); }
inline TwoDoubles withHigh(TwoDoubles x, double high) { return TwoDoubles(wasm_f64x2_replace_lane(x.v, 1, high)); }
inline TwoDoubles lowProduct(TwoDoubles a, TwoDoubles b) {
  return withLow(a, wasm_f64x2_extract_lane(a.v, 0) * wasm_f64x2_extract_lane(b.v, 0));
}
inline void storeLow(double* to, TwoDoubles x) { wasm_v128_store64_lane(to, x.v, 0); }
inline void storeHigh(double* to, TwoDoubles x) { wasm_v128_store64_lane(to, x.v, 1); }

// The wide lanes (the scalar form's) meeting the four-lane ones.
inline FourDoubles widened(FourFloats x) {
  float f[4];
  storeTo(f, x);
  return scalar::widened(scalar::loaded<float, 4>(f));
}
inline FourDoubles widened(FourInts x) {
  int32_t i[4];
  wasm_v128_store(i, x.v);
  return scalar::widened(scalar::loaded<int32_t, 4>(i));
}
inline FourFloats narrowed(FourDoubles x) { return loadedFour(scalar::narrowed(x).v); }
inline FourInts truncated(FourDoubles x) { return loadedFour(scalar::truncated(x).v); }
inline void storeTo(int32_t* to, FourInts x) { wasm_v128_store(to, x.v); }
inline FourFloats lowHalf(EightFloats x) { return loadedFour(x.v); }
inline FourFloats highHalf(EightFloats x) { return loadedFour(x.v + 4); }
using scalar::gathered;
using scalar::minusWhere;
using scalar::plusWhere;
using scalar::toFloat;
using scalar::truncated;

#endif

#if !defined(LANES_SSE2)
inline FourDoubles loadedFour(const double* from) { return scalar::loaded<double, 4>(from); }
inline void storeTo(double* to, const FourDoubles& x) { scalar::storeTo(to, x); }
inline FourDoubles fourOf(double a, double b, double c, double d) {
  FourDoubles r;
  r.v[0] = a, r.v[1] = b, r.v[2] = c, r.v[3] = d;
  return r;
}
inline void storeEach(double* a, double* b, double* c, double* d, const FourDoubles& x) {
  *a = x.v[0], *b = x.v[1], *c = x.v[2], *d = x.v[3];
}
inline EightFloats loadedEight(const float* from) { return scalar::loaded<float, 8>(from); }
// {a, a + 1, a + 2, a + 3}.
inline FourDoubles countingFrom(double a) {
  FourDoubles r;
  for (int k = 0; k < 4; ++k) r.v[k] = a + k;
  return r;
}
#endif

#if defined(LANES_SCALAR)
inline TwoDoubles pairOf(double low, double high) {
  TwoDoubles r;
  r.v[0] = low, r.v[1] = high;
  return r;
}
inline TwoDoubles pairOf(const double* low, const double* high) { return pairOf(*low, *high); }
inline TwoFloats pairOf(float low, float high) {
  TwoFloats r;
  r.v[0] = low, r.v[1] = high;
  return r;
}
inline TwoDoubles lows(TwoDoubles a, TwoDoubles b) { return pairOf(a.v[0], b.v[0]); }
inline TwoDoubles highs(TwoDoubles a, TwoDoubles b) { return pairOf(a.v[1], b.v[1]); }
inline TwoDoubles withLow(TwoDoubles x, double low) { return pairOf(low, x.v[1]); }
inline TwoDoubles withHigh(TwoDoubles x, double high) { return pairOf(x.v[0], high); }
inline TwoDoubles lowProduct(TwoDoubles a, TwoDoubles b) { return pairOf(a.v[0] * b.v[0], a.v[1]); }
inline void storeLow(double* to, TwoDoubles x) { *to = x.v[0]; }
inline void storeHigh(double* to, TwoDoubles x) { *to = x.v[1]; }
#endif

}  // namespace lanes
