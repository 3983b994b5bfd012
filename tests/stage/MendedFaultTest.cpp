// Faults the soak and the fuzzers found in the instruments, each through the
// plug-in as a patch would meet it.
#include <gtest/gtest.h>
#include <math.h>

#include "tests/support/TestHost.h"

namespace {

// Damping far below 0 makes the loop gain less than -1: the strings grow
// until the float limit, and the sum of the two used to leave as infinity.
TEST(MendedFault, MandolinUnstableLoopNeverOutputsInfinity) {
  testhost::TestHost host("mandolin~");
  ASSERT_TRUE(host.create());
  host.sendFloat(2, -5.0);
  host.sendFloat(4, 1.0);
  host.sendBang();
  const auto out = host.render(2 * 44100);
  float peak = 0.0f;
  for (float x : out) {
    ASSERT_TRUE(isfinite(x));
    peak = fmaxf(peak, fabsf(x));
  }
  EXPECT_GT(peak, 1e30f) << "the loop should still grow as designed";
}

}  // namespace
