// Faults the soak and the fuzzers found in the instruments, each through the
// plug-in as a patch would meet it.
#include <gtest/gtest.h>
#include <math.h>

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

}  // namespace
