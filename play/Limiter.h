// A peak limiter for the mixed output: it keeps every sample at or below a
// ceiling (-1 dBFS unless set), with one gain for all channels so that a
// stereo image does not move, and no lookahead, so it adds no latency.
//
// Per frame, from the largest |x| over the channels:
//  - a peak detector takes each new peak at once, holds it for kHoldSeconds
//    and then lets it fall with a time constant of kFallSeconds; below the
//    knee it reads 0;
//  - a soft knee maps the detected level p to the gain that brings it to
//        k + W (p - k) / (p - k + W),   W = ceiling - k,
//    which leaves p at the knee's foot k, meets the line y = p there with
//    the same slope, and approaches the ceiling without reaching it;
//  - two followers move to that gain: a fast one (kAttackSeconds down,
//    kFastReleaseSeconds up) and a slow one (kSlowAttackSeconds down,
//    kSlowReleaseSeconds up). The lower of the two applies, so a lone chord
//    recovers quickly and a long loud passage slowly. A follower rises
//    toward a point a little beyond its target and stops on it, so that it
//    lands on 1.0 exactly, in a bounded time, without a step;
//  - where the fast follower's attack lags a peak that would pass the
//    ceiling, the gain drops to ceiling / |x| on that very frame (the
//    guarantee), and the follower goes on from there.
// The product is worked out in double and rounded once, and a sample that
// would still round above the ceiling is set on it, so no finite input ever
// comes out above it. A frame with a non-finite sample is not measured, and
// that sample comes out as 0.
//
// Below the knee, once settled, the gain is exactly 1: the samples pass
// unchanged. Every step is per frame, so the output is the same wherever a
// caller cuts its blocks.
#pragma once

#include <float.h>
#include <math.h>

namespace play {

struct Limiter {
  static constexpr int kMaxChannels = 2;
  static constexpr double kDefaultCeilingDb = -1.0;
  static constexpr double kDefaultKneeDb = 5.0;  // the knee's foot below the ceiling
  static constexpr double kHoldSeconds = 0.01;
  static constexpr double kFallSeconds = 0.03;
  static constexpr double kAttackSeconds = 0.0001;
  static constexpr double kFastReleaseSeconds = 0.06;
  static constexpr double kSlowAttackSeconds = 0.3;
  static constexpr double kSlowReleaseSeconds = 0.6;
  // How far beyond its target a rising follower aims (of a gain of 1).
  static constexpr double kReleaseOvershoot = 0.01;

  // Settings
  double sampleRate = 44100.0;
  double ceilingDb = kDefaultCeilingDb;
  double kneeDb = kDefaultKneeDb;
  double releaseScale = 1.0;  // both release times, times this

  // Derived
  float ceiling = 0.0f;  // as a sample: nothing comes out above it
  double top = 0.0;      // the same, in double
  double foot = 0.0;     // the knee's foot, k
  double width = 0.0;    // W = top - foot
  int holdFrames = 0;
  double fall = 0.0;
  double attack = 0.0, fastRelease = 0.0;
  double slowAttack = 0.0, slowRelease = 0.0;

  // State
  double peak = 0.0;  // the detector: 0 below the knee
  int hold = 0;       // frames left before it falls
  double fast = 1.0;  // the followers' gains
  double slow = 1.0;

  void init(double rate) {
    sampleRate = rate > 0.0 ? rate : 44100.0;
    update();
    clear();
  }
  void clear() {
    peak = 0.0;
    hold = 0;
    fast = slow = 1.0;
  }
  // The ceiling in dBFS, at most 0; the knee's foot `knee` dB below it.
  void setCeilingDb(double db) {
    ceilingDb = db <= 0.0 ? db : 0.0;
    update();
  }
  void setKneeDb(double db) {
    kneeDb = db >= 0.0 ? db : 0.0;
    update();
  }
  // Release times scaled by `scale` (> 0): 1 for the defaults.
  void setReleaseScale(double scale) {
    releaseScale = scale > 0.0 ? scale : 1.0;
    update();
  }

  // The gain the next frame would start from (1 when not acting).
  double gain() const { return fast < slow ? fast : slow; }
  // True while not acting: the next samples below the knee pass unchanged.
  bool settled() const { return fast == 1.0 && slow == 1.0 && peak == 0.0; }

  void process(float* const* channels, int count, int n) {
    if (count > kMaxChannels) count = kMaxChannels;
    if (count < 1) return;
    float* const left = channels[0];
    float* const right = count > 1 ? channels[1] : nullptr;
    for (int i = 0; i < n; ++i) {
      bool finite = true;
      double a = level(left[i], finite);
      if (right != nullptr) {
        const double b = level(right[i], finite);
        a = b > a ? b : a;
      }
      if (finite && a <= foot && settled()) continue;
      const double g = step(a);
      left[i] = apply(left[i], g);
      if (right != nullptr) right[i] = apply(right[i], g);
    }
  }

 private:
  // |x|, or 0 for a sample that is not a finite number (and then `finite`
  // turns false): |x| <= FLT_MAX is false for infinities and NaN.
  static double level(float x, bool& finite) {
    const float a = fabsf(x);
    if (a <= FLT_MAX) return a;
    finite = false;
    return 0.0;
  }

  // The gain for a frame whose largest |x| is `a`; moves the state on.
  double step(double a) {
    if (a > peak && a > foot) {
      peak = a;
      hold = holdFrames;
    } else if (hold > 0) {
      --hold;
    } else if (peak > 0.0) {
      peak *= fall;
      if (peak <= foot) peak = 0.0;
    }
    double target = 1.0;
    if (peak > 0.0) {
      const double over = peak - foot;
      target = (foot + width * over / (over + width)) / peak;
    }
    fast = follow(fast, target, attack, fastRelease);
    slow = follow(slow, target, slowAttack, slowRelease);
    double g = fast < slow ? fast : slow;
    if (a * g > top) {
      // a > top here, so the quotient is below 1 and above the target.
      g = fast = top / a;
    }
    return g;
  }

  static double follow(double g, double target, double down, double up) {
    if (target < g) return g + (target - g) * down;
    const double risen = g + (target + kReleaseOvershoot - g) * up;
    return risen < target ? risen : target;
  }

  float apply(float x, double g) const {
    if (!(fabsf(x) <= FLT_MAX)) return 0.0f;
    const float y = static_cast<float>(x * g);
    if (fabsf(y) <= ceiling) return y;
    return y < 0.0f ? -ceiling : ceiling;
  }

  void update() {
    // The float at or below the ceiling in decibels, so that even a sample
    // on it is not above.
    const double exact = pow(10.0, ceilingDb / 20.0);
    ceiling = static_cast<float>(exact);
    if (ceiling > exact) ceiling = nextafterf(ceiling, 0.0f);
    top = ceiling;
    foot = top * pow(10.0, -kneeDb / 20.0);
    width = top - foot;
    holdFrames = static_cast<int>(lround(kHoldSeconds * sampleRate));
    fall = exp(-1.0 / (kFallSeconds * sampleRate));
    attack = coefficient(kAttackSeconds);
    fastRelease = coefficient(kFastReleaseSeconds * releaseScale);
    slowAttack = coefficient(kSlowAttackSeconds);
    slowRelease = coefficient(kSlowReleaseSeconds * releaseScale);
  }
  double coefficient(double seconds) const { return 1.0 - exp(-1.0 / (seconds * sampleRate)); }
};

}  // namespace play
