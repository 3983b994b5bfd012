// The plug-ins run in-process through LV2's C interface.
#include <gtest/gtest.h>
#include <math.h>

#include "tests/play/PluginHarness.h"

namespace {

using harness::Plugin;

float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  float p = 0.0f;
  for (size_t i = from; i < x.size() && i < to; ++i) p = std::max(p, fabsf(x[i]));
  return p;
}

TEST(PluginSmoke, Peaks) {
  for (const char* stem : {"mandolin", "bowed", "dripple"}) {
    Plugin p(stem, 44100.0);
    std::vector<harness::MidiEvent> ev = {harness::noteOn(0, 69), harness::noteOff(44100, 69)};
    auto out = p.render(44100 * 3, ev, {64});
    double mean = 0;
    for (float v : out[0]) mean += v;
    printf("%s peak %g  tail %g mean %g\n", stem, peak(out[0]), peak(out[0], 44100 + 2205), mean / out[0].size());
  }
}

}  // namespace
