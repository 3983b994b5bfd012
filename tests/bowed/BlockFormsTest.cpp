// BowedVoice's block forms against its one-sample form. process() runs a
// vector of one sample on the elements themselves with every guard (tick),
// short vectors guarded on local copies, and longer ones in stretches that
// run unguarded first (with the vibrato's read positions swept ahead with
// AVX2 or SSE2, the filters' outputs held as doubles, the body filter in its
// difference form where it may) and again with the guards where a guard
// could have fired, after restoring the line slots the first run wrote. All
// of them must give tick's bits, sample for sample, and leave the same
// state, over the cases below: fixed corners of each precondition, then a
// seeded sample of the whole control space. Voices computed together
// (BowedVoiceGroup) must give each voice's own process() bits and state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bowed/BowedVoice.h"
#include "bowed/BowedVoiceGroup.h"
#include "tests/support/BlockForms.h"
#include "tests/support/ElementFixture.h"
#include "tests/support/FloatingPointMode.h"

namespace {

using blockforms::kInf;
using blockforms::kNaN;
using blockforms::Seeded;
using blockforms::StateBits;

// The setters in the order the object applies them at a vector's start,
// then the vector's controls, held for `length` samples.
struct Step {
  float frequency, bowSlope, vibratoFrequency, bowPosition;
  BowedVoice::Controls controls;
  int length;
};

struct Case {
  std::string name;
  float rate;
  float frequency;    // at init
  float curveOffset;  // nothing in the instrument sets it; it selects the general forms
  bool flushToZero;   // the plug-in's mode; the other is the default mode
  std::vector<int> sizes;
  std::vector<Step> steps;
  float vibratoPhase = 0.0f;  // set after init, for a phase the oscillator reaches only by chance
};

StateBits stateOf(const BowedVoice& v) {
  StateBits s;
  s.addLine("neck", v.neckLine);
  s.addLine("bridge", v.bridgeLine);
  s.add("loop pole", v.loopFilter.pole);
  s.add("loop gain", v.loopFilter.gain);
  s.add("loop inputGain", v.loopFilter.inputGain);
  s.add("loop previousOutput", v.loopFilter.previousOutput);
  s.add("loop lastOutput", v.loopFilter.lastOutput);
  s.add("body a1", v.bodyFilter.poleCoefficient1);
  s.add("body a2", v.bodyFilter.poleCoefficient2);
  s.add("body b1", v.bodyFilter.zeroCoefficient1);
  s.add("body b2", v.bodyFilter.zeroCoefficient2);
  s.add("body state1", v.bodyFilter.state1);
  s.add("body state2", v.bodyFilter.state2);
  s.add("body lastOutput", v.bodyFilter.lastOutput);
  s.add("body gain", v.bodyFilter.gain);
  s.add("curve offset", v.bowCurve.offset);
  s.add("curve slope", v.bowCurve.slope);
  s.add("curve lastOutput", v.bowCurve.lastOutput);
  s.add("vibrato increment", v.vibrato.increment);
  s.add("vibrato phase", v.vibrato.phase);
  s.add("baseDelay", v.baseDelay);
  s.add("bowPosition", v.bowPosition);
  s.add("sampleRate", v.sampleRate);
  s.add("inverseSampleRate", v.inverseSampleRate);
  return s;
}

// Sane controls at the defaults the object starts from.
Step bowing(int length, float frequency, float position = 0.15f) {
  return {frequency, 0.5f, 0.5f, position, {0.5f, 0.05f}, length};
}

Step with(Step s, float BowedVoice::Controls::*field, float value) {
  s.controls.*field = value;
  return s;
}

// The depth at which the vibrato's widest swing puts the neck delay `beyond`
// samples past the line's longest delay (at the given tuning and position).
float depthReaching(const Case& c, float frequency, float position, double beyond) {
  const double base = static_cast<float>(c.rate / static_cast<double>(frequency) - BowedVoice::kDelayCorrection);
  const double share = (1.0 - position) * base;
  return static_cast<float>((BowedVoice::kNeckSlots - 1.0 + beyond - share) / base);
}

std::vector<Case> corners() {
  std::vector<Case> cases;
  const auto add = [&](Case c) {
    // Each corner in vectors of a stretch, of the largest size, and of odd
    // sizes either side of a stretch.
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{64}, {4096}, {63, 65, 1, 127}}) {
      c.sizes = sizes;
      cases.push_back(c);
    }
  };
  // A stretch re-run with the guards reads slots the unguarded run wrote
  // when a line is at its longest delay: each tick reads the slot the next
  // one writes, over the wrap of the line too.
  add({"neck at its longest, bow velocity NaN",
       44100.0f,
       20.0f,
       0.0f,
       true,
       {},
       {bowing(2000, 20.0f), with(bowing(3000, 20.0f), &BowedVoice::Controls::bowVelocity, kNaN),
        bowing(2000, 20.0f)}});
  add({"bridge at its longest, bow velocity inf",
       44100.0f,
       20.0f,
       0.0f,
       true,
       {},
       {bowing(1500, 20.0f, 0.95f), with(bowing(3000, 20.0f, 0.95f), &BowedVoice::Controls::bowVelocity, kInf),
        bowing(1500, 20.0f, 0.95f)}});
  add({"both lines at their longest at 192 kHz, bow slope NaN",
       192000.0f,
       20.0f,
       0.0f,
       true,
       {},
       {bowing(1500, 20.0f, 0.5f), Step{20.0f, kNaN, 0.5f, 0.5f, {0.5f, 0.05f}, 3000}, bowing(1500, 20.0f, 0.5f)}});
  // A finite but huge bow velocity: the string and the body filter reach
  // the float limit part way through a stretch.
  add({"bow velocity 3e38, slope 0",
       44100.0f,
       440.0f,
       0.0f,
       true,
       {},
       {bowing(500, 440.0f), Step{440.0f, 0.0f, 0.5f, 0.15f, {3e38f, 0.05f}, 2000}, bowing(2000, 440.0f)}});
  add({"bow velocity -3e38",
       44100.0f,
       440.0f,
       0.0f,
       true,
       {},
       {bowing(500, 440.0f), with(bowing(2000, 440.0f), &BowedVoice::Controls::bowVelocity, -3e38f),
        bowing(2000, 440.0f)}});
  // At 4 kHz the body resonates at an eighth of the rate; a huge bow
  // velocity, let go of every seventh vector, drives its output beyond the
  // float limit while its state and every line input stay finite: only the
  // outlet shows that a guard fires.
  {
    Case c{"bow velocity 5e37 at 4 kHz, only the outlet overflows", 4000.0f, 250.0f, 0.0f, true, {}, {}};
    for (int vector = 0; vector < 60; ++vector) {
      const bool sane = vector < 5 || vector % 7 == 3;
      c.steps.push_back(Step{250.0f, vector < 5 ? 0.5f : 0.0f, 5.0f, 0.5f, {sane ? 0.5f : 5e37f, 0.0f}, 64});
    }
    add(c);
  }
  // With the bridge line longer than a stretch, a NaN reaches its slots
  // long before it reaches the outlet.
  add({"long bridge, bow velocity NaN for one vector",
       44100.0f,
       50.0f,
       0.0f,
       true,
       {},
       {bowing(1000, 50.0f, 0.5f), with(bowing(64, 50.0f, 0.5f), &BowedVoice::Controls::bowVelocity, kNaN),
        bowing(3000, 50.0f, 0.5f)}});
  add({"vibrato depth and frequency not finite",
       48000.0f,
       330.0f,
       0.0f,
       true,
       {},
       {bowing(1000, 330.0f), with(bowing(1000, 330.0f), &BowedVoice::Controls::vibratoDepth, kInf),
        with(bowing(1000, 330.0f), &BowedVoice::Controls::vibratoDepth, -kInf),
        Step{330.0f, 0.5f, kNaN, 0.2f, {0.5f, 0.05f}, 1000}, Step{330.0f, 0.5f, kInf, 0.3f, {0.5f, 0.05f}, 1000},
        Step{330.0f, 0.5f, 3e38f, 0.3f, {0.5f, 3e38f}, 1000}, bowing(2000, 330.0f, 0.25f)}});
  // At 2 kHz and below the body filter's a1 is not positive, and it keeps
  // the coefficients of the rate it was made at: the general body form.
  for (const float rate : {1000.0f, 1500.0f, 2000.0f}) {
    add({"rate " + std::to_string(static_cast<int>(rate)) + " Hz",
         rate,
         100.0f,
         0.0f,
         true,
         {},
         {bowing(3000, 100.0f), Step{20.0f, 0.3f, 7.0f, 0.5f, {0.8f, 0.3f}, 3000},
          Step{rate / 2, 0.5f, rate / 2, 0.9f, {0.5f, 0.05f}, 2000},
          with(bowing(500, 60.0f), &BowedVoice::Controls::bowVelocity, kNaN), bowing(2000, 60.0f)}});
  }
  add({"curve offset not 0",
       44100.0f,
       440.0f,
       0.01f,
       true,
       {},
       {bowing(3000, 440.0f), with(bowing(1000, 440.0f), &BowedVoice::Controls::bowVelocity, kNaN),
        bowing(3000, 220.0f, 0.4f)}});
  // The vibrato's swing of the neck delay just within and just beyond the
  // longest delay: the swept positions stand only within.
  for (const double beyond : {-0.25, 0.25, 1.5}) {
    Case c{"neck swing " + std::to_string(beyond) + " past the longest delay", 44100.0f, 60.0f, 0.0f, true, {}, {}};
    const float depth = depthReaching(c, 60.0f, 0.15f, beyond);
    c.steps = {Step{60.0f, 0.5f, 50.0f, 0.15f, {0.5f, depth}, 4000}};
    add(c);
  }
  // The vibrato's swing reaching below no delay.
  {
    Case c{"neck swing below no delay", 44100.0f, 440.0f, 0.0f, true, {}, {}};
    c.steps = {Step{440.0f, 0.5f, 30.0f, 0.9f, {0.5f, 1.2f}, 4000}};
    add(c);
  }
  // Tunings up to half the rate make the base delay negative; positions 0
  // and 1 give the lines no delay at all, beyond them a negative one.
  add({"half the rate, positions at and beyond the ends",
       44100.0f,
       22050.0f,
       0.0f,
       false,
       {},
       {bowing(2000, 22050.0f), bowing(2000, 22050.0f, 0.0f), bowing(2000, 10000.0f, 1.0f),
        Step{5000.0f, 0.5f, 3.0f, -0.5f, {0.5f, 0.2f}, 2000}, Step{800.0f, 0.5f, 3.0f, 1.5f, {0.5f, 0.2f}, 2000},
        Step{800.0f, 0.5f, 3.0f, kNaN, {0.5f, 0.2f}, 1000}, bowing(2000, 800.0f, 0.3f)}});
  // Fast vibrato wraps the oscillator's phase every few samples, a negative
  // one runs it backwards, a slow one creeps through every binade.
  add({"vibrato fast, backwards and slow",
       96000.0f,
       500.0f,
       0.0f,
       true,
       {},
       {Step{500.0f, 0.5f, 30000.0f, 0.2f, {0.5f, 0.1f}, 2000}, Step{500.0f, 0.5f, -4.0f, 0.2f, {0.5f, 0.1f}, 2000},
        Step{500.0f, 0.5f, 0.01f, 0.2f, {0.5f, 0.4f}, 3000}, Step{500.0f, 0.5f, -48000.0f, 0.2f, {0.5f, 0.1f}, 2000}}});
  // At 1024 and 8192 Hz the vibrato's increment is its frequency times an
  // exact power of two: here an odd multiple of 2^-16, exactly halfway
  // between two phases of the binade [256, 512). From an odd multiple of
  // that binade's spacing the first step rounds down to an even one, every
  // later step up: the steps are not all the same.
  for (const float rate : {1024.0f, 8192.0f}) {
    const float vibrato = static_cast<float>(6555.0 * 0x1p-16 * (rate / 1024.0));
    add({"vibrato increment halfway between two phases at " + std::to_string(static_cast<int>(rate)) + " Hz",
         rate,
         100.0f,
         0.0f,
         true,
         {},
         {Step{100.0f, 0.5f, vibrato, 0.3f, {0.5f, 0.2f}, 6000}},
         300.0f + 0x1p-15f});
  }
  // Sixty-four steps down by a hair more than 1000 spacings, from 64000
  // spacings above 256: each rounds to 1000 spacings but the last, whose sum
  // falls below 256, where the spacing halves.
  add({"vibrato phase stepping down out of a binade",
       1024.0f,
       100.0f,
       0.0f,
       true,
       {},
       {Step{100.0f, 0.5f, -1000.4f * 0x1p-15f, 0.3f, {0.5f, 0.2f}, 2000}},
       256.0f + 64000.0f * 0x1p-15f});
  // A string left to ring out, then bowed at -0: signed zeros at the body
  // filter, where its difference form and its general one part (a -0 input
  // on +0 states, with a1 not positive at 2 kHz and below; at 1.5 kHz,
  // 300 Hz and the bow half way thousands of samples are such).
  struct RingingOut {
    float rate, frequency, position;
    bool flushToZero;
  };
  for (const RingingOut& r : {RingingOut{1500.0f, 300.0f, 0.5f, false}, RingingOut{1500.0f, 300.0f, 0.5f, true},
                              RingingOut{44100.0f, 100.0f, 0.15f, true}}) {
    add({"ringing out at " + std::to_string(static_cast<int>(r.rate)) + " Hz" + (r.flushToZero ? ", flushed" : ""),
         r.rate,
         r.frequency,
         0.0f,
         r.flushToZero,
         {},
         {bowing(2000, r.frequency, r.position),
          with(bowing(18000, r.frequency, r.position), &BowedVoice::Controls::bowVelocity, 0.0f),
          with(bowing(3000, r.frequency, r.position), &BowedVoice::Controls::bowVelocity, -0.0f)}});
  }
  return cases;
}

// One step of the seeded sample: mostly sane, now and then a control that
// is not.
Step randomStep(Seeded& r, float rate, float& frequency) {
  if (r.chance(0.4)) {
    frequency = r.chance(0.15) ? r.pick({20.0f, rate / 2, 10.0f}) : static_cast<float>(r.logUniform(20.0, rate / 2));
  }
  Step s{frequency,
         static_cast<float>(r.chance(0.2) ? 0.0 : r.uniform(0.0, 5.0)),
         static_cast<float>((r.chance(0.1) ? -1.0 : 1.0) * r.logUniform(0.01, rate / 2)),
         r.chance(0.2) ? r.pick({0.0f, 1.0f, 0.5f}) : static_cast<float>(r.unit()),
         {static_cast<float>(r.chance(0.1) ? 0.0 : r.unit()),
          r.chance(0.25) ? r.pick({0.0f, -0.1f, 1e-7f, 3.0f}) : static_cast<float>(r.uniform(0.0, 0.5))},
         r.pick({1, 5, 64, 300, 1500, 5000})};
  if (r.chance(0.2)) {
    switch (r.below(6)) {
      case 0: s.controls.bowVelocity = r.bad(); break;
      case 1: s.controls.vibratoDepth = r.bad(); break;
      case 2: s.bowSlope = r.bad(); break;
      case 3: s.vibratoFrequency = r.bad(); break;
      case 4: s.bowPosition = r.bad(); break;
      default: s.frequency = r.bad(); break;
    }
  }
  return s;
}

std::vector<Case> seededSample(int count) {
  std::vector<Case> cases;
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  for (int k = 0; k < count; ++k) {
    Seeded r(0xb0ed + k);
    Case c{"seeded " + std::to_string(k), 0.0f, 0.0f, 0.0f, r.chance(0.75), patterns[r.below(patterns.size())], {}};
    c.rate = r.chance(0.5)
                 ? r.pick({1000.0f, 1378.0f, 2000.0f, 8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
                 : static_cast<float>(r.logUniform(1000.0, 192000.0));
    float frequency = static_cast<float>(r.logUniform(20.0, c.rate / 2));
    c.frequency = frequency;
    for (int s = 2 + r.below(5); s > 0; --s) c.steps.push_back(randomStep(r, c.rate, frequency));
    cases.push_back(c);
  }
  return cases;
}

class BowedBlockForms : public ElementTest {
 protected:
  // Runs one case on two voices, stopping at its first difference.
  void run(const Case& c, const std::string& form) {
    const std::string where = c.name + " (" + form + ")";
    fpmode::Scoped mode(c.flushToZero ? (fpmode::kDefault | fpmode::kFlushToZero) : fpmode::kDefault);
    BowedVoice blocks{};
    BowedVoice single{};
    for (BowedVoice* v : {&blocks, &single}) {
      v->init(c.rate, c.frequency);
      v->bowCurve.offset = c.curveOffset;
      v->vibrato.phase = c.vibratoPhase;
    }
    blockforms::VectorSizes sizes{c.sizes};
    std::vector<float> out(4096);
    int at = 0;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      for (BowedVoice* v : {&blocks, &single}) {
        v->setFrequency(step.frequency);
        v->setBowSlope(step.bowSlope);
        v->setVibratoFrequency(step.vibratoFrequency);
        v->setBowPosition(step.bowPosition);
      }
      for (int done = 0; done < step.length;) {
        const int n = sizes.take(step.length - done);
        blocks.process(step.controls, out.data(), n);
        for (int k = 0; k < n; ++k) {
          const float y = single.tick(step.controls.bowVelocity, step.controls.vibratoDepth);
          if (!blockforms::sameBits(out[k], y)) {
            ADD_FAILURE() << where << ": step " << s << ", sample " << at + k << " (" << k << " of a vector of " << n
                          << "): " << out[k] << " where one sample at a time gives " << y;
            return release(blocks, single);
          }
        }
        done += n;
        at += n;
      }
      const std::string differs = StateBits::firstDifference(stateOf(blocks), stateOf(single));
      if (!differs.empty()) {
        ADD_FAILURE() << where << ": after step " << s << " (sample " << at << ") the " << differs << " differs";
        return release(blocks, single);
      }
    }
    release(blocks, single);
  }

  static void release(BowedVoice& a, BowedVoice& b) {
    a.release();
    b.release();
  }

  // Each case with each form of the vibrato's sweep this processor has.
  void runAll(const std::vector<Case>& cases) {
    inEachSweep([&](const std::string& form) {
      for (const Case& c : cases) run(c, form);
    });
  }

  template <class Body>
  static void inEachSweep(const Body& body) {
    const bool avx2 = BowedVoice::sweepWide;
    for (const bool wide : {false, true}) {
      if (wide && !avx2) continue;
      BowedVoice::sweepWide = wide;
      body(std::string(wide ? "AVX2 sweep" : "SSE2 sweep"));
    }
    BowedVoice::sweepWide = avx2;
  }

  // The cases on as many voices computed together, and on as many more
  // each alone (process()), in vectors cut by `sizePattern` at every step
  // end of any of them and in the floating-point mode of the first: each
  // voice's samples, and its state at each of its steps' ends, must be the
  // same. A voice whose steps have ended plays on with its last one.
  void runGroup(const std::vector<Case>& cases, const std::vector<int>& sizePattern, const std::string& form) {
    const size_t count = cases.size();
    fpmode::Scoped mode(cases[0].flushToZero ? (fpmode::kDefault | fpmode::kFlushToZero) : fpmode::kDefault);
    std::vector<BowedVoice> grouped(count), alone(count);
    for (size_t i = 0; i < count; ++i) {
      for (BowedVoice* v : {&grouped[i], &alone[i]}) {
        *v = BowedVoice{};
        v->init(cases[i].rate, cases[i].frequency);
        v->bowCurve.offset = cases[i].curveOffset;
        v->vibrato.phase = cases[i].vibratoPhase;
      }
    }
    const auto name = [&](size_t i) {
      return "voice " + std::to_string(i) + " of " + std::to_string(count) + " (" + cases[i].name + ", " + form + ")";
    };
    std::vector<size_t> step(count, 0);
    std::vector<int> left(count, 0);
    blockforms::VectorSizes sizes{sizePattern};
    std::vector<std::vector<float>> groupedOut(count, std::vector<float>(4096)), aloneOut = groupedOut;
    std::vector<BowedVoice*> voices(count);
    std::vector<BowedVoice::Controls> controls(count);
    std::vector<float*> outs(count);
    int at = 0;
    for (;;) {
      bool any = false;
      for (size_t i = 0; i < count; ++i) {
        while (left[i] == 0 && step[i] < cases[i].steps.size()) {
          const Step& st = cases[i].steps[step[i]++];
          for (BowedVoice* v : {&grouped[i], &alone[i]}) {
            v->setFrequency(st.frequency);
            v->setBowSlope(st.bowSlope);
            v->setVibratoFrequency(st.vibratoFrequency);
            v->setBowPosition(st.bowPosition);
          }
          left[i] = st.length;
        }
        any = any || left[i] > 0;
      }
      if (!any) break;
      int shortest = 4096;
      for (size_t i = 0; i < count; ++i) {
        if (left[i] > 0 && left[i] < shortest) shortest = left[i];
      }
      const int n = sizes.take(shortest);
      for (size_t i = 0; i < count; ++i) {
        controls[i] = cases[i].steps[step[i] - 1].controls;
        voices[i] = &grouped[i];
        outs[i] = groupedOut[i].data();
        alone[i].process(controls[i], aloneOut[i].data(), n);
      }
      BowedVoiceGroup::process(voices.data(), controls.data(), outs.data(), static_cast<int>(count), n);
      const std::string differs = blockforms::groupedVectorDifference(grouped, alone, groupedOut, aloneOut, left, at, n,
                                                                      name, [](const auto& v) { return stateOf(v); });
      if (!differs.empty()) {
        ADD_FAILURE() << differs;
        return releaseAll(grouped, alone);
      }
    }
    releaseAll(grouped, alone);
  }

  static void releaseAll(std::vector<BowedVoice>& a, std::vector<BowedVoice>& b) {
    for (size_t i = 0; i < a.size(); ++i) release(a[i], b[i]);
  }
};

// Plain bowing at 44.1 kHz, the Player's case: a chord with the vibrato
// off (depth 0) or on, the bow let go and taken up again.
std::vector<Case> bowedChord() {
  std::vector<Case> cases;
  for (int k = 0; k < 8; ++k) {
    const float frequency = 110.0f * std::pow(2.0f, static_cast<float>(k) / 4.0f);
    const float depth = k % 2 == 0 ? 0.0f : 0.03f;
    cases.push_back(
        {"bowing " + std::to_string(static_cast<int>(frequency)) + " Hz, depth " + std::to_string(depth),
         44100.0f,
         frequency,
         0.0f,
         true,
         {},
         {with(bowing(1500 + 97 * k, frequency, 0.1f + 0.02f * k), &BowedVoice::Controls::vibratoDepth, depth),
          with(bowing(700, frequency), &BowedVoice::Controls::bowVelocity, 0.0f),
          with(bowing(2500, frequency, 0.2f), &BowedVoice::Controls::vibratoDepth, 0.05f - depth)}});
  }
  return cases;
}

// Groups of 1, 2, 4 (two pairs of lanes), 5 (and one alone), 16 and 17
// voices drawn from the chord, the corners and the seeded sample: voices at
// different rates, with the vibrato still, swept and set every sample, with
// NaN and infinite controls that send a stretch back to its guarded form,
// in vectors of 1 to 4096 samples.
TEST_F(BowedBlockForms, GroupedVoicesGiveEachVoiceAlonesBits) {
  std::vector<Case> pool = bowedChord();
  for (const Case& c : corners()) pool.push_back(c);
  for (const Case& c : seededSample(32)) pool.push_back(c);
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  inEachSweep([&](const std::string& form) {
    Seeded r(0xb0a7);
    for (const int count : {1, 2, 4, 5, 16, 17}) {
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<Case> cases;
        for (int i = 0; i < count; ++i) cases.push_back(pool[r.below(static_cast<int>(pool.size()))]);
        const std::vector<int> sizes = r.chance(0.3) ? std::vector<int>{64} : patterns[r.below(patterns.size())];
        runGroup(cases, sizes, form);
        if (HasFailure()) return;
      }
    }
  });
}

// The chord side by side with each corner in turn (the corner at every
// position of a pair), groups of 4, 5 and 16, in vectors of a stretch and
// cut at odd sizes.
TEST_F(BowedBlockForms, GroupedCornersGiveEachVoiceAlonesBits) {
  const std::vector<Case> chord = bowedChord();
  std::vector<Case> singles;
  for (const Case& c : corners()) {
    if (c.sizes.size() == 1 && c.sizes[0] == 64) singles.push_back(c);
  }
  inEachSweep([&](const std::string& form) {
    for (size_t k = 0; k < singles.size(); ++k) {
      for (const int count : {4, 5, 16}) {
        std::vector<Case> cases;
        for (int i = 0; i < count; ++i) cases.push_back(chord[(static_cast<size_t>(i) + k) % chord.size()]);
        cases[k % static_cast<size_t>(count)] = singles[k];
        runGroup(cases, k % 2 == 0 ? std::vector<int>{64} : std::vector<int>{63, 65, 1, 127}, form);
        if (HasFailure()) return;
      }
    }
  });
}

TEST_F(BowedBlockForms, CornersGiveTheOneSampleFormsBits) { runAll(corners()); }

TEST_F(BowedBlockForms, SeededSampleGivesTheOneSampleFormsBits) { runAll(seededSample(64)); }

}  // namespace
