// The dripple~ voice's block forms against its one-sample form. A vector of
// one sample runs on the record's own fields; longer ones run on local
// copies, a block of 64 samples at a time, the resonators side by side in
// double lanes, the samples prepared a stretch of 16 ahead of the
// resonators (the gliding coefficients of each stretch computed together in
// two or four lanes, cut where drops start and glides end), one overflow
// test for all lanes, and the gains panned per stretch
// between drops. Both must give the same bits at both outlets, sample for
// sample, and leave the same record, over the cases below: fixed corners,
// then a seeded sample of the control space. The voice runs over the
// object's own record, driven as the object drives it: the controls are set
// in the record between vectors (the object's change rules are its own
// tests' business), and the voice runs with flush-to-zero, as its contract
// asks.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <string>
#include <vector>

#include "dripple/DrippleObject.h"
#include "tests/support/BlockForms.h"
#include "tests/support/FloatingPointMode.h"

namespace {

using blockforms::kInf;
using blockforms::kNaN;
using blockforms::Seeded;
using blockforms::StateBits;

// What is set in the record before a stretch of vectors, and its length.
struct Step {
  int32_t density;
  float baseFrequency, spacing, spread;
  float amplitude0;   // resonator 0's input gain, as a change of density sets it; NaN: left alone
  bool bang;          // the handler's clear() before the stretch
  int64_t seed;       // the random source restarted from it; -1: not
  bool nearTheLimit;  // resonator 0's states put next to the float limit, its tuning where they overflow
  int length;
};

struct Case {
  std::string name;
  float rate;
  std::vector<int> sizes;
  std::vector<Step> steps;
  bool stateEveryVector = false;  // the states compared after every vector, not only after each step
};

// Where in a block of 64 (the block form's unit) the one-sample form saw
// drops start and glides end: what a case must reach to show that the
// block form cuts its stretches right wherever they fall.
struct Offsets {
  std::bitset<64> dropStarts, glideEnds;
};

StateBits stateOf(const DrippleObject& o) {
  StateBits s;
  for (const DropResonator& r : o.resonators) {
    s.add("resonator state1", r.state1);
    s.add("resonator state2", r.state2);
    s.add("resonator a1", r.a1);
    s.add("resonator a2", r.a2);
  }
  s.add("energy", o.energy);
  for (const float a : o.amplitude) s.add("amplitude", a);
  s.add("energyDecay", o.energyDecay);
  for (const float f : o.frequency) s.add("frequency", f);
  s.add("dropDensity", o.dropDensity);
  s.add("baseFrequency", o.baseFrequency);
  s.add("spacing", o.spacing);
  s.add("spread", o.spread);
  for (const float h : o.history) s.add("history", h);
  s.add("leftGain", o.leftGain);
  s.add("rightGain", o.rightGain);
  s.add("random state", o.random.state);
  s.add("clearRequests", o.clearRequests);
  s.add("clearsDone", o.clearsDone);
  return s;
}

// As the object's new routine leaves the record (its defaults, the model's
// init, the random source from 0).
void build(DrippleObject& o, float rate) {
  o.sampleRate = rate;
  o.inverseSampleRate = 1.0f / rate;
  o.baseFrequency = DrippleObject::kDefaultBaseFrequency;
  o.leftGain = o.rightGain = DrippleObject::kDefaultGain;
  o.init();
  o.random.seed(0);
}

void apply(DrippleObject& o, const Step& s) {
  if (s.seed >= 0) o.random.seed(static_cast<uint32_t>(s.seed));
  o.dropDensity = s.density;
  o.baseFrequency = s.baseFrequency;
  o.spacing = s.spacing;
  o.spread = s.spread;
  if (!std::isnan(s.amplitude0)) o.amplitude[0] = s.amplitude0;
  if (s.nearTheLimit) {
    o.resonators[0].state1 = 3e38f;
    o.resonators[0].state2 = -3e38f;
    o.resonators[0].a1 = -1.997f;
  }
  if (s.bang) o.clear();
}

// Drops at `density` per 32767 samples, at a base frequency.
Step raining(int length, int32_t density, float base = 500.0f) {
  return {density, base, 0.25f, 0.25f, kNaN, false, -1, false, length};
}

std::vector<Case> corners() {
  std::vector<Case> cases;
  const auto add = [&](Case c) {
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{64}, {4096}, {2, 63, 65, 3, 127}}) {
      c.sizes = sizes;
      cases.push_back(c);
    }
  };
  // From no drops to a drop every sample (several in a block, each moving
  // the gains part way through it), at the rates' ends; resonator 0 kept
  // ringing as a fractional density keeps it, gliding up to half the rate.
  for (const float rate : {1000.0f, 44100.0f, 192000.0f}) {
    Step rearmed = raining(4000, 1, 50.0f);
    rearmed.amplitude0 = 11.0f;
    add({"densities at " + std::to_string(static_cast<int>(rate)) + " Hz",
         rate,
         {},
         {raining(2000, 0), raining(3000, 4), raining(3000, 200), raining(2000, 5000, rate / 2),
          raining(1000, 32767, rate / 4), raining(1000, INT32_MAX, 0.0f), raining(1000, INT32_MIN), rearmed,
          raining(3000, 4)}});
  }
  // Tunings near 0 and half the rate retuned by dense drops pump a
  // resonator toward the float limit; one put next to it overflows at once
  // and starts again from silence.
  {
    Step limit = raining(2000, 0);
    limit.nearTheLimit = true;
    Step pumped = raining(3000, 20000, 22000.0f);
    pumped.spread = 3.0f;
    add({"resonators at the float limit", 44100.0f, {}, {raining(500, 200), limit, pumped, raining(3000, 100, 1.0f)}});
  }
  // Bad base frequencies, spacings and spreads while drops fall.
  for (const float bad : blockforms::kBadValues) {
    Step base = raining(2000, 300, bad);
    Step spacing = raining(2000, 300);
    spacing.spacing = bad;
    Step spread = raining(2000, 300);
    spread.spread = bad;
    Step amplitude = raining(1000, 300);
    amplitude.amplitude0 = bad;
    add({"bad controls: " + std::to_string(bad),
         44100.0f,
         {},
         {raining(500, 300), base, spacing, spread, amplitude, raining(2000, 300)}});
  }
  // A bang between vectors, and a new seed.
  {
    Step bang = raining(2000, 300);
    bang.bang = true;
    Step seeded = raining(2000, 300);
    seeded.seed = 12345;
    Step both = raining(2000, 300);
    both.bang = true;
    both.seed = 0xffffffff;
    add({"bang and seed", 48000.0f, {}, {raining(1000, 300), bang, seeded, both}});
  }
  return cases;
}

Step randomStep(Seeded& r, float rate) {
  Step s = raining(
      r.pick({1, 5, 64, 300, 1500, 5000}), r.pick({0, 1, 4, 30, 200, 2000, 32767}),
      static_cast<float>(r.chance(0.2) ? r.pick({0.0, 1.0, rate / 2.0, rate / 4.0}) : r.logUniform(20.0, rate / 2)));
  if (r.chance(0.3)) s.density = static_cast<int32_t>(r.logUniform(1.0, 30000.0));
  s.spacing = static_cast<float>(r.chance(0.2) ? r.pick({0.0, 1.0, -1.0, 10.0}) : r.unit());
  s.spread = static_cast<float>(r.chance(0.2) ? r.pick({0.0, 1.0, -1.0, 10.0}) : r.unit());
  if (r.chance(0.3)) s.amplitude0 = static_cast<float>(r.uniform(0.0, 11.04));
  s.bang = r.chance(0.1);
  if (r.chance(0.1)) s.seed = static_cast<int64_t>(r.next() & 0xffffffffu);
  if (r.chance(0.15)) {
    switch (r.below(3)) {
      case 0: s.baseFrequency = r.bad(); break;
      case 1: s.spacing = r.bad(); break;
      default: s.spread = r.bad(); break;
    }
  }
  return s;
}

std::vector<Case> seededSample(int count) {
  std::vector<Case> cases;
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  for (int k = 0; k < count; ++k) {
    Seeded r(0xd4 + k);
    Case c{"seeded " + std::to_string(k), 0.0f, patterns[r.below(patterns.size())], {}};
    c.rate = r.chance(0.5) ? r.pick({1000.0f, 8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
                           : static_cast<float>(r.logUniform(1000.0, 192000.0));
    for (int s = 2 + r.below(5); s > 0; --s) c.steps.push_back(randomStep(r, c.rate));
    cases.push_back(c);
  }
  return cases;
}

// Runs one case on two records, stopping at its first difference; notes in
// `seen` where drops started and glides ended.
void run(const Case& c, Offsets* seen = nullptr) {
  fpmode::Scoped mode(fpmode::kDefault | fpmode::kFlushToZero);
  DrippleObject blocks{};
  DrippleObject single{};
  build(blocks, c.rate);
  build(single, c.rate);
  blockforms::VectorSizes sizes{c.sizes};
  std::vector<float> left(4096), right(4096);
  int at = 0;
  bool rising[3] = {};
  for (size_t s = 0; s < c.steps.size(); ++s) {
    const Step& step = c.steps[s];
    apply(blocks, step);
    apply(single, step);
    for (int done = 0; done < step.length;) {
      const int n = sizes.take(step.length - done);
      blocks.process(blocks.controls(), left.data(), right.data(), n);
      for (int k = 0; k < n; ++k) {
        float l, r;
        float before[3];
        for (int i = 0; i < 3; ++i) before[i] = single.frequency[i];
        single.process(single.controls(), &l, &r, 1);
        if (seen) {
          // A drop leaves the energy at its first decay, 0.95 exactly; a
          // glide has ended where a frequency that rose the sample before
          // stays put.
          const bool drop = single.energy == DrippleObject::kEnergyDecay;
          if (drop) seen->dropStarts.set(k % 64);
          for (int i = 0; i < 3; ++i) {
            const bool rose = single.frequency[i] != before[i];
            if (!rose && rising[i] && !drop) seen->glideEnds.set(k % 64);
            rising[i] = rose;
          }
        }
        if (!blockforms::sameBits(left[k], l) || !blockforms::sameBits(right[k], r)) {
          ADD_FAILURE() << c.name << ": step " << s << ", sample " << at + k << " (" << k << " of a vector of " << n
                        << "): " << left[k] << ", " << right[k] << " where one sample at a time gives " << l << ", "
                        << r;
          return;
        }
      }
      done += n;
      at += n;
      if (c.stateEveryVector) {
        const std::string differs = StateBits::firstDifference(stateOf(blocks), stateOf(single));
        if (!differs.empty()) {
          ADD_FAILURE() << c.name << ": after sample " << at << " the " << differs << " differs";
          return;
        }
      }
    }
    const std::string differs = StateBits::firstDifference(stateOf(blocks), stateOf(single));
    if (!differs.empty()) {
      ADD_FAILURE() << c.name << ": after step " << s << " (sample " << at << ") the " << differs << " differs";
      return;
    }
  }
}

TEST(DrippleBlockForms, CornersGiveTheOneSampleFormsBits) {
  for (const Case& c : corners()) run(c);
}

// Drops at every offset in a block, and glides ending at every offset (the
// resonator's input gain falling below the glide threshold part way through
// a stretch of glide steps), at a low, the usual and a high rate, over
// vectors of every size from 1 to 64 in turn, of 64, and of odd sizes
// across blocks; the states compared after every vector. Dense drops put starts
// everywhere; sparse ones let the glides run out.
TEST(DrippleBlockForms, DropsAndGlideEndsAtEveryOffsetGiveTheOneSampleFormsBits) {
  std::vector<int> everySize;
  for (int n = 1; n <= 64; ++n) everySize.push_back(n);
  for (const float rate : {8000.0f, 44100.0f, 96000.0f}) {
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{everySize, {64}, {2, 63, 65, 3, 127, 17}}) {
      Offsets seen;
      const std::string name =
          "every offset at " + std::to_string(static_cast<int>(rate)) + " Hz, vectors from " + std::to_string(sizes[0]);
      Case c{name, rate, sizes, {raining(40000, 1000, 700.0f)}, true};
      // Resonator 0 left to ring out from a gain that falls below the
      // threshold 100 + i samples into the stretch.
      for (int i = 0; i < 64; ++i) {
        Step ringing = raining(300, 0);
        ringing.amplitude0 = static_cast<float>(0.001 * std::pow(1.0 / 0.9985, 100.5 + i));
        c.steps.push_back(ringing);
      }
      c.steps.push_back(raining(100000, 12, 900.0f));
      run(c, &seen);
      // Every offset of a block is reached in vectors of 64 (shorter
      // vectors reach their own offsets only).
      if (sizes.size() == 1) {
        EXPECT_TRUE(seen.dropStarts.all()) << name << ": drops at " << seen.dropStarts.count() << " offsets";
        EXPECT_TRUE(seen.glideEnds.all()) << name << ": glide ends at " << seen.glideEnds.count() << " offsets";
      }
    }
  }
}

TEST(DrippleBlockForms, SeededSampleGivesTheOneSampleFormsBits) {
  for (const Case& c : seededSample(64)) run(c);
}

}  // namespace
