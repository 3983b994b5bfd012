// The mandolin~ voice's block forms against its one-sample form. A vector of
// one or two samples runs sample() one sample at a time; longer ones run the
// excitation a block at a time (a finished table as one settled value, the
// comb four samples at a time where its reads cannot reach the four slots
// it writes) and then both string loops side by side in double lanes. Both
// must give the same bits, sample for sample, and leave the same record,
// over the cases below: fixed corners of each precondition, then a seeded
// sample of the whole control space. Each object is driven through its
// PerformRoutine body, so the setters run as the object runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/MaxAPI.h"
#include "mandolin/MandolinObject.h"
#include "mandolin/MandolinVoiceGroup.h"
#include "tests/support/BlockForms.h"
#include "tests/support/ElementFixture.h"
#include "tests/support/FloatingPointMode.h"

namespace {

using blockforms::kInf;
using blockforms::kNaN;
using blockforms::Seeded;
using blockforms::StateBits;

enum Inlet { kAmplitude, kPosition, kDamping, kDetune, kRate, kFrequency };

// The six inlet values of a stretch of vectors, whether a bang comes before
// its first vector, the excitation table chosen with "mic" before it (or
// -1 for none), and its length in samples.
struct Step {
  float inlets[6];
  bool pluck;
  int mic;
  int length;
};

struct Case {
  std::string name;
  float rate;
  bool flushToZero;  // the plug-in's mode; the other is the default mode
  std::vector<int> sizes;
  std::vector<Step> steps;
  float zeroCoefficient = 1.0f;  // the loss filters', set after creation
};

StateBits stateOf(const MandolinObject& o) {
  StateBits s;
  for (const DlineA* line : {&o.string1, &o.string2}) {
    const std::string name = line == &o.string1 ? "string1" : "string2";
    s.add(name + " writeIndex", line->writeIndex);
    s.add(name + " readIndex", line->readIndex);
    s.add(name + " fraction", line->fraction);
    s.add(name + " coefficient", line->coefficient);
    s.add(name + " previousTap", line->previousTap);
    s.add(name + " lastOutput", line->lastOutput);
    s.addSlots(name + " slot", line->buffer, line->length);
  }
  s.addLine("comb", o.comb);
  for (const HeaderSnd& p : o.players) {
    s.add("player finished", p.finished);
    s.add("player interpolating", p.interpolating);
    s.add("player position", p.position);
    s.add("player rate", p.rate);
    s.add("player lastOutput", p.lastOutput);
  }
  for (const OneZeroFilter* f : {&o.filter1, &o.filter2}) {
    const std::string name = f == &o.filter1 ? "filter1" : "filter2";
    s.add(name + " zeroCoefficient", f->zeroCoefficient);
    s.add(name + " inputGain", f->inputGain);
    s.add(name + " previousScaledInput", f->previousScaledInput);
    s.add(name + " lastOutput", f->lastOutput);
  }
  s.add("pluckAmplitude", o.pluckAmplitude);
  s.add("pluckPosition", o.pluckPosition);
  s.add("detune", o.detune);
  s.add("mic", o.mic);
  s.add("loopGain", o.loopGain);
  s.add("dampingBase", o.dampingBase);
  s.add("frequency", o.frequency);
  s.add("loopLength", o.loopLength);
  s.add("pluckCountdown", o.pluckCountdown);
  s.add("lastAppliedFrequency", o.lastAppliedFrequency);
  s.add("lastAppliedDetune", o.lastAppliedDetune);
  return s;
}

// A ringing string: amplitude, position, damping, detune, table rate,
// frequency.
Step ringing(int length, float frequency, float position = 0.4f, bool pluck = true) {
  return {{0.5f, position, 0.99f, 0.995f, 1.0f, frequency}, pluck, -1, length};
}

Step with(Step s, Inlet inlet, float value) {
  s.inlets[inlet] = value;
  return s;
}

std::vector<Case> corners() {
  std::vector<Case> cases;
  const auto add = [&](Case c) {
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{64}, {4096}, {3, 63, 65, 4, 127}}) {
      c.sizes = sizes;
      cases.push_back(c);
    }
  };
  // The comb at 20 Hz and 44.1 kHz (a period of 2205 samples) across its
  // delays: the longest (2047, and anything beyond), where the read index
  // stands one to three slots ahead of the write index, and the shortest
  // and the wrapped negative ones, where the reads follow the writes closely.
  // Each pluck plays the table again through the four-sample comb.
  {
    Case c{"comb at its longest and shortest delays", 44100.0f, true, {}, {}};
    for (const double delay : {2047.5, 2047.0, 2046.5, 2045.5, 2044.5, 2043.5, 2042.5, 1500.25, 0.0,  0.25,
                               1.5,    2.5,    3.5,    4.5,    -0.5,   -1.5,   -2.5,   -3.5,    -4.5, -2046.5}) {
      c.steps.push_back(ringing(900, 20.0f, static_cast<float>(2.0 * delay / 2205.0)));
    }
    add(c);
  }
  // Strings at their longest delays (20 Hz, with the detune spreading them
  // far beyond the line) and their shortest (half the rate), with the
  // countdown after each pluck as long and as short as it gets.
  add({"strings at their longest and shortest delays",
       44100.0f,
       true,
       {},
       {ringing(3000, 20.0f), with(ringing(3000, 20.0f), kDetune, 0.1f), with(ringing(3000, 20.0f), kDetune, 10.0f),
        ringing(1000, 22050.0f), ringing(1000, 30000.0f), with(ringing(1000, 440.0f), kDetune, -1.0f),
        with(ringing(1000, 440.0f, 0.4f, false), kDetune, 0.0f), ringing(3000, 440.0f)}});
  for (const float rate : {1000.0f, 192000.0f}) {
    add({"rate " + std::to_string(static_cast<int>(rate)) + " Hz",
         rate,
         true,
         {},
         {ringing(3000, 20.0f), ringing(2000, rate / 2), ringing(2000, rate / 3, 1.0f), ringing(3000, 100.0f, 0.0f),
          ringing(3000, 100.0f, 0.9f)}});
  }
  // A finished table gives one value for good: the settled block, until the
  // amplitude changes or a pluck comes. With the table at rate 0 it never
  // finishes and stands on its first sample.
  add({"settled excitation",
       48000.0f,
       true,
       {},
       {ringing(3000, 330.0f), with(ringing(2000, 330.0f, 0.4f, false), kAmplitude, 0.7f),
        with(ringing(2000, 330.0f), kRate, 0.0f), with(ringing(2000, 330.0f, 0.4f, false), kRate, 0.5f),
        with(ringing(3000, 330.0f), kRate, 0.37f), with(ringing(2000, 330.0f), kRate, -1.0f),
        with(ringing(3000, 330.0f), kRate, 700.0f), with(ringing(2000, 330.0f, 0.4f, false), kAmplitude, 0.0f),
        with(ringing(2000, 330.0f, 0.4f, false), kAmplitude, -0.0f)}});
  // The settled test reads m + 1 slots from the read index: with the comb's
  // delay just above 64 samples the newest of them is the slot a vector of
  // one sample wrote with another amplitude, just before a block of 64.
  {
    const float position = static_cast<float>(2.0 * 64.5 / (44100.0 / 440.0));
    add({"settled excitation after one sample of another amplitude",
         44100.0f,
         true,
         {},
         {ringing(3000, 440.0f, position), with(ringing(1, 440.0f, position, false), kAmplitude, 0.7f),
          ringing(64, 440.0f, position, false), ringing(1000, 440.0f, position, false)}});
  }
  // A loop gain below -1 lets both strings grow to the float limit, where
  // their sum leaves as an infinity unless the outlet catches it.
  add({"strings at the float limit",
       44100.0f,
       true,
       {},
       {with(with(ringing(6000, 440.0f), kDamping, -5.0f), kAmplitude, 1e38f),
        with(with(ringing(6000, 97.0f), kDamping, -1.1f), kAmplitude, 3e38f), ringing(2000, 440.0f)}});
  // Each bad control once, while a note rings, then sane controls again.
  for (const Inlet inlet : {kAmplitude, kPosition, kDamping, kDetune, kRate, kFrequency}) {
    for (const float bad : blockforms::kBadValues) {
      add({"inlet " + std::to_string(inlet) + " at " + std::to_string(bad),
           44100.0f,
           true,
           {},
           {ringing(500, 440.0f), with(ringing(700, 440.0f, 0.4f, inlet == kPosition), inlet, bad),
            with(ringing(1500, 440.0f, 0.4f, false), inlet, bad), ringing(2000, 220.0f)}});
    }
  }
  // Loss filters that weigh the previous input otherwise than init sets
  // them (nothing in the instrument does).
  for (const float zero : {0.5f, -1.0f}) {
    add({"loss filters' zero coefficient " + std::to_string(zero),
         44100.0f,
         true,
         {},
         {ringing(3000, 440.0f), ringing(3000, 20.0f)},
         zero});
  }
  // The twelve tables, each chosen with "mic" before its pluck, and one
  // chosen while another plays.
  {
    Case c{"every table", 22050.0f, false, {}, {}};
    for (int mic = 0; mic < kPlayerCount; ++mic) {
      Step s = ringing(400, 200.0f + 50.0f * mic);
      s.mic = mic;
      c.steps.push_back(s);
    }
    Step s = ringing(1000, 500.0f, 0.4f, false);
    s.mic = 3;
    c.steps.push_back(s);
    add(c);
  }
  return cases;
}

Step randomStep(Seeded& r, float rate, float& frequency) {
  if (r.chance(0.4)) {
    frequency = r.chance(0.15) ? r.pick({20.0f, rate / 2, 10.0f}) : static_cast<float>(r.logUniform(20.0, rate / 2));
  }
  Step s{{static_cast<float>(r.chance(0.1) ? 0.0 : r.uniform(0.0, 2.0)),
          static_cast<float>(r.chance(0.2) ? r.pick({0.0, 1.0, -0.3, 1.7}) : r.unit()),
          static_cast<float>(r.chance(0.2) ? r.pick({0.0, 0.999, 1.2, -1.1}) : r.uniform(0.9, 0.9999)),
          static_cast<float>(r.chance(0.2) ? r.pick({1.0, 0.0, 0.5, 2.0, -1.0}) : r.uniform(0.98, 1.02)),
          static_cast<float>(r.chance(0.3) ? r.pick({0.0, 1.0, 0.5, 2.0, -1.0}) : r.uniform(0.1, 3.0)), frequency},
         r.chance(0.5),
         r.chance(0.2) ? r.below(kPlayerCount) : -1,
         r.pick({1, 5, 64, 300, 1500, 5000})};
  if (r.chance(0.2)) s.inlets[r.below(6)] = r.bad();
  return s;
}

std::vector<Case> seededSample(int count) {
  std::vector<Case> cases;
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  for (int k = 0; k < count; ++k) {
    Seeded r(0x3a4d + k);
    Case c{"seeded " + std::to_string(k), 0.0f, r.chance(0.75), patterns[r.below(patterns.size())], {}};
    c.rate = r.chance(0.5) ? r.pick({1000.0f, 8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
                           : static_cast<float>(r.logUniform(1000.0, 192000.0));
    float frequency = static_cast<float>(r.logUniform(20.0, c.rate / 2));
    for (int s = 2 + r.below(5); s > 0; --s) c.steps.push_back(randomStep(r, c.rate, frequency));
    cases.push_back(c);
  }
  return cases;
}

class MandolinBlockForms : public ElementTest {
 protected:
  static void build(MandolinObject& o, float rate) {
    o.sampleRate = rate;
    o.inverseSampleRate = 1.0f / rate;
    o.construct();
  }

  static void chooseTable(MandolinObject& o, int mic) {
    Atom atom{};
    atom.type = kAtomInt;
    atom.value.integer = mic;
    o.listMessage(1, &atom);
  }

  // Runs one case on two objects, stopping at its first difference.
  void run(const Case& c) {
    fpmode::Scoped mode(c.flushToZero ? (fpmode::kDefault | fpmode::kFlushToZero) : fpmode::kDefault);
    MandolinObject blocks{};
    MandolinObject single{};
    build(blocks, c.rate);
    build(single, c.rate);
    for (MandolinObject* o : {&blocks, &single})
      o->filter1.zeroCoefficient = o->filter2.zeroCoefficient = c.zeroCoefficient;
    blockforms::VectorSizes sizes{c.sizes};
    std::vector<float> out(4096);
    float* outlets[1] = {out.data()};
    float y = 0.0f;
    float* singleOutlets[1] = {&y};
    int at = 0;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      for (MandolinObject* o : {&blocks, &single}) {
        if (step.mic >= 0) chooseTable(*o, step.mic);
        if (step.pluck) o->bang();
      }
      for (int done = 0; done < step.length;) {
        const int n = sizes.take(step.length - done);
        blocks.perform(step.inlets, outlets, n);
        for (int k = 0; k < n; ++k) {
          single.perform(step.inlets, singleOutlets, 1);
          if (!blockforms::sameBits(out[k], y)) {
            ADD_FAILURE() << c.name << ": step " << s << ", sample " << at + k << " (" << k << " of a vector of " << n
                          << "): " << out[k] << " where one sample at a time gives " << y;
            return release(blocks, single);
          }
        }
        done += n;
        at += n;
      }
      const std::string differs = StateBits::firstDifference(stateOf(blocks), stateOf(single));
      if (!differs.empty()) {
        ADD_FAILURE() << c.name << ": after step " << s << " (sample " << at << ") the " << differs << " differs";
        return release(blocks, single);
      }
    }
    release(blocks, single);
  }

  static void release(MandolinObject& a, MandolinObject& b) {
    a.release();
    b.release();
  }

  // A group of voices, one per case (each at its case's rate, controls and
  // steps), performed together through MandolinVoiceGroup and each on its
  // own, in calls of the same lengths: the sizes in turn, cut wherever any
  // voice's step ends (as a player cuts its stretches at events). Every
  // output sample and, wherever its step ends, each voice's state must be
  // the same. The group runs in the first case's mode.
  void runGroup(const std::vector<Case>& cases, const std::vector<int>& sizePattern) {
    const size_t count = cases.size();
    fpmode::Scoped mode(cases[0].flushToZero ? (fpmode::kDefault | fpmode::kFlushToZero) : fpmode::kDefault);
    std::vector<MandolinObject> grouped(count), alone(count);
    std::vector<size_t> step(count, 0);
    std::vector<int> left(count);
    for (size_t i = 0; i < count; ++i) {
      for (MandolinObject* o : {&grouped[i], &alone[i]}) {
        *o = MandolinObject{};
        build(*o, cases[i].rate);
        o->filter1.zeroCoefficient = o->filter2.zeroCoefficient = cases[i].zeroCoefficient;
      }
      left[i] = 0;
    }
    const auto name = [&](size_t i) {
      return cases[i].name + " as voice " + std::to_string(i) + " of " + std::to_string(count);
    };
    blockforms::VectorSizes sizes{sizePattern};
    std::vector<std::vector<float>> groupedOut(count, std::vector<float>(4096)), aloneOut = groupedOut;
    std::vector<MandolinObject*> voices(count);
    std::vector<MandolinObject::Controls> controls(count);
    std::vector<float*> outs(count);
    int at = 0;
    for (;;) {
      // Each voice whose step has ended takes its next one; all done: the end.
      bool any = false;
      for (size_t i = 0; i < count; ++i) {
        while (left[i] == 0 && step[i] < cases[i].steps.size()) {
          const Step& st = cases[i].steps[step[i]++];
          for (MandolinObject* o : {&grouped[i], &alone[i]}) {
            if (st.mic >= 0) chooseTable(*o, st.mic);
            if (st.pluck) o->bang();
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
        // A voice between its steps' ends plays on with its last step's controls.
        const Step& st = cases[i].steps[step[i] - 1];
        voices[i] = &grouped[i];
        controls[i] = grouped[i].applied(st.inlets);
        outs[i] = groupedOut[i].data();
        float* aloneOutlets[1] = {aloneOut[i].data()};
        alone[i].perform(st.inlets, aloneOutlets, n);
      }
      MandolinVoiceGroup<MandolinObject>::process(voices.data(), controls.data(), outs.data(), static_cast<int>(count),
                                                  n);
      const std::string differs = blockforms::groupedVectorDifference(grouped, alone, groupedOut, aloneOut, left, at, n,
                                                                      name, [](const auto& v) { return stateOf(v); });
      if (!differs.empty()) {
        ADD_FAILURE() << differs;
        return releaseAll(grouped, alone);
      }
    }
    releaseAll(grouped, alone);
  }

  static void releaseAll(std::vector<MandolinObject>& a, std::vector<MandolinObject>& b) {
    for (size_t i = 0; i < a.size(); ++i) release(a[i], b[i]);
  }
};

TEST_F(MandolinBlockForms, CornersGiveTheOneSampleFormsBits) {
  for (const Case& c : corners()) run(c);
}

TEST_F(MandolinBlockForms, SeededSampleGivesTheOneSampleFormsBits) {
  for (const Case& c : seededSample(64)) run(c);
}

// Groups of 1, 2, 3, 4, 5, 8 (one full group), 9 and 16 voices (groups of 8
// and a remainder), drawn from the corners and the seeded sample: voices at
// different rates, plucked at different times, at their longest and
// shortest delays, with bad controls, at the float limit, with loss filters
// that send a voice alone, in vectors of 1 to 4096 samples; four voices at
// a time one per lane of the wide lanes and each in its own pair (the wide
// form runs where the processor has the wide lanes, or where they are the
// scalar form's).
// Runs `body` with the group's four-voice string loops in each form: each
// voice in its own pair of lanes, the same compiled for AVX-512VL (where
// the processor has it), and one voice per lane of the wide lanes (where
// the processor has them, or where they are the scalar form's).
template <class Body>
void inEachForm(const Body& body) {
  using Group = MandolinVoiceGroup<MandolinObject>;
  const Group::Form chosen = Group::form;
  const bool wideRuns = lanes::wideLanesAvailable() || std::string(lanes::kForm) != "sse2";
  const struct {
    Group::Form form;
    bool runs;
    const char* name;
  } forms[] = {{Group::Form::kInLanes, wideRuns, "one voice per lane"},
               {Group::Form::kPairsInManyRegisters, lanes::manyRegistersAvailable(),
                "one voice per pair of lanes, many registers"},
               {Group::Form::kPairs, true, "one voice per pair of lanes"}};
  for (const auto& f : forms) {
    if (!f.runs) continue;
    SCOPED_TRACE(f.name);
    Group::form = f.form;
    body();
    if (::testing::Test::HasFailure()) break;
  }
  Group::form = chosen;
}

TEST_F(MandolinBlockForms, GroupedVoicesGiveEachVoiceAlonesBits) {
  std::vector<Case> pool = corners();
  for (const Case& c : seededSample(32)) pool.push_back(c);
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  inEachForm([&] {
    Seeded r(0x6a0b);
    for (const int count : {1, 2, 3, 4, 5, 8, 9, 16}) {
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<Case> cases;
        for (int i = 0; i < count; ++i) cases.push_back(pool[r.below(static_cast<int>(pool.size()))]);
        const std::vector<int> sizes = r.chance(0.3) ? std::vector<int>{64} : patterns[r.below(patterns.size())];
        runGroup(cases, sizes);
        if (HasFailure()) return;
      }
    }
  });
}

// The corners a group must carry through for each voice, side by side with
// voices that ring plainly: plucks re-armed before the last one's period
// is over, a NaN and an infinite pluck amplitude in the excitation, the
// loop gain held at -0.99999 (a damping far below -1), a detune of 0.5 (the
// two strings an octave apart), and a voice without the block passes (loss
// filters of another zero). Groups of 4, 5, 8 and 16 of them, in turn, in
// vectors cut at every size pattern.
TEST_F(MandolinBlockForms, GroupedCornersGiveEachVoiceAlonesBits) {
  std::vector<Step> rearmed;
  for (int k = 0; k < 12; ++k) rearmed.push_back(ringing(37 + 11 * k, 330.0f));
  const std::vector<Case> voices = {
      {"plain ringing", 44100.0f, true, {}, {ringing(3000, 440.0f), ringing(2000, 220.0f, 0.4f, false)}},
      {"re-armed plucks", 44100.0f, true, {}, rearmed},
      {"NaN amplitude",
       44100.0f,
       true,
       {},
       {ringing(700, 262.0f), with(ringing(900, 262.0f), kAmplitude, kNaN), ringing(1500, 262.0f)}},
      {"infinite amplitude",
       44100.0f,
       true,
       {},
       {ringing(700, 196.0f), with(ringing(900, 196.0f), kAmplitude, kInf),
        with(ringing(900, 196.0f), kAmplitude, -kInf), ringing(1500, 196.0f)}},
      {"loop gain held at -0.99999",
       44100.0f,
       true,
       {},
       {with(ringing(4000, 440.0f), kDamping, -5.0f), with(ringing(3000, 97.0f, 0.4f, false), kDamping, -1e30f)}},
      {"detune 0.5",
       44100.0f,
       true,
       {},
       {with(ringing(3000, 330.0f), kDetune, 0.5f), with(ringing(2000, 20.0f), kDetune, 0.5f)}},
      {"loss filters' zero 0.5", 44100.0f, true, {}, {ringing(3000, 440.0f), ringing(2000, 880.0f)}, 0.5f},
      {"plucked late",
       44100.0f,
       true,
       {},
       {with(ringing(1234, 440.0f, 0.4f, false), kAmplitude, 0.0f), ringing(4000, 523.0f)}},
  };
  const std::vector<std::vector<int>> patterns = blockforms::sizePatterns();
  inEachForm([&] {
    for (const int count : {4, 5, 8, 16}) {
      for (size_t p = 0; p < patterns.size(); ++p) {
        std::vector<Case> cases;
        for (int i = 0; i < count; ++i) cases.push_back(voices[(static_cast<size_t>(i) + p) % voices.size()]);
        runGroup(cases, patterns[p]);
        if (HasFailure()) return;
      }
    }
  });
}

}  // namespace
