// Faults the soak and the fuzzers found in the instruments, each through the
// plug-in as a patch would meet it.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "dripple/DropResonator.h"
#include "tests/support/TestHost.h"

namespace {

float peakOf(const std::vector<float>& samples, size_t from = 0) {
  float peak = 0.0f;
  for (size_t k = from; k < samples.size(); ++k) peak = fmaxf(peak, fabsf(samples[k]));
  return peak;
}

// Damping below about -1 used to make the loop gain less than -1: the
// strings flipped sign every period and grew to the float limit within
// three seconds (and the outlet then read 0). The gain is now held at
// -0.99999, so the strings ring on at the level of a pluck.
TEST(MendedFault, MandolinLoopGainBelowMinusOneIsHeld) {
  for (const double damping : {-1.1, -5.0}) {
    testhost::TestHost host("mandolin~");
    ASSERT_TRUE(host.create());
    host.sendFloat(2, damping);
    host.sendFloat(4, 1.0);
    host.sendBang();
    const auto out = host.render(3 * 44100);
    for (float x : out) ASSERT_TRUE(isfinite(x)) << damping;
    EXPECT_LT(peakOf(out), 10.0f) << damping;
    EXPECT_GT(peakOf(out, out.size() - 4410), 1e-3f) << damping << ": still ringing after three seconds";
  }
}

// The largest drop in level from the 32 samples before a sample to the 32
// from it on, in dB (a level under 1e-30 counts as 1e-30).
double largestDrop(const std::vector<float>& x) {
  constexpr size_t kWindow = 32;
  auto level = [&](size_t from) {
    double peak = 1e-30;
    for (size_t i = from; i < from + kWindow; ++i) peak = fmax(peak, fabs(static_cast<double>(x[i])));
    return peak;
  };
  double largest = 0.0;
  for (size_t n = kWindow; n + kWindow <= x.size(); ++n)
    largest = fmax(largest, 20.0 * log10(level(n - kWindow) / level(n)));
  return largest;
}

// Drops retune a resonator while it rings, and dense ones pumped it up to
// the float limit under controls a musician may send (measured: 7.8e12 in
// the first second of the first case, the float limit in the fourth). A
// resonator beyond kPumpedLimit is now held at it, so each outlet stays
// within 4 x (2 x 3) x kPumpedLimit: the output stage's difference of two
// sums of three resonators, times a gain of at most 1.0000161. Holding it
// is no click where the resonator rings on: zeroing it instead dropped the
// level by more than 100 dB from one sample to the next in the first and
// third cases. (In the second a resonator tuned near 0 Hz is pinned at the
// limit, its output flattens and the outlet, a difference, still falls
// away at once: that case is only bounded.)
TEST(MendedFault, DrippleResonatorsAreNotPumpedToTheFloatLimit) {
  const struct {
    float rate;
    float density, base, spacing, spread;  // NaN: the default stays
    bool ringsOn;                          // no sudden drop in level
  } cases[] = {
      {44100.0f, 32767.0f, 1100.0f, NAN, NAN, true},  // a drop on every sample
      {44100.0f, 1000.0f, 350.0f, 0.05f, 0.6f, false},
      {8000.0f, 32767.0f, 1100.0f, NAN, NAN, true},
  };
  const double outletLimit = 24.0 * DropResonator::kPumpedLimit * 1.0000161;
  for (const auto& c : cases) {
    testhost::TestHost host("dripple~", c.rate);
    ASSERT_TRUE(host.create());
    const float values[] = {c.density, c.base, c.spacing, c.spread};
    for (int i = 0; i < 4; ++i) {
      if (values[i] == values[i]) host.sendFloat(i, values[i]);
    }
    host.dsp(c.rate, 64);
    const auto out = host.run(static_cast<int>(3 * c.rate / 64));
    for (const auto& outlet : out) {
      EXPECT_LE(peakOf(outlet), outletLimit) << c.rate << " Hz, density " << c.density << ", base " << c.base;
      if (c.ringsOn) {
        EXPECT_LT(largestDrop(outlet), 20.0) << c.rate << " Hz, density " << c.density << ", base " << c.base;
      }
    }
  }
}

}  // namespace
