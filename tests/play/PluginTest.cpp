// The plug-ins run in-process through LV2's C interface: the samples do not
// depend on the host's blocks, a note sounds from its frame, run() allocates
// nothing, and bad input stays bounded.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "facts/InstrumentFacts.h"
#include "play/NoteMapping.h"
#include "play/OutputStage.h"
#include "standin/Driver.h"
#include "standin/HostRuntime.h"
#include "standin/PluginLoader.h"
#include "tests/play/PluginHarness.h"

namespace {

constexpr double kPi = 3.141592653589793;

using harness::bend;
using harness::control;
using harness::MidiEvent;
using harness::noteOff;
using harness::noteOn;
using harness::Plugin;

float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  float p = 0.0f;
  for (size_t i = from; i < x.size() && i < to; ++i) p = std::max(p, fabsf(x[i]));
  return p;
}

// A phrase that exercises the layer: a chord, a bend, the wheel, sustain,
// note-offs on and off the grid, a stolen voice, notes on channel 16.
std::vector<MidiEvent> phrase() {
  std::vector<MidiEvent> e = {noteOn(0, 60), noteOn(1, 64, 90), noteOn(63, 67, 40), noteOn(64, 71, 1)};
  e.push_back(control(500, 1, 100));
  e.push_back(bend(777, 12000));
  e.push_back(control(1000, 64, 127));
  e.push_back(noteOff(1200, 60));
  e.push_back(noteOff(1201, 64));
  e.push_back(noteOn(2047, 48, 127, 15));
  e.push_back(bend(3001, 8192));
  e.push_back(control(4000, 64, 0));
  for (int n = 0; n < 18; ++n) e.push_back(noteOn(4100 + 13 * n, 50 + n, 20 + 5 * n));
  for (int n = 0; n < 18; ++n) e.push_back(noteOff(9000 + 7 * n, 50 + n));
  e.push_back(noteOff(12000, 48, 15));
  return e;
}

constexpr int64_t kPhraseFrames = 30000;

struct BlockCase {
  const char* stem;
  std::vector<int> pattern;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.stem << " in blocks of";
  for (int n : c.pattern) *os << ' ' << n;
}

class BlockPatterns : public testing::TestWithParam<BlockCase> {};

// The objects read their inlets once per vector; the layer cuts at events
// and a fixed grid, so any block pattern gives the samples of blocks of 64.
TEST_P(BlockPatterns, SameSamplesAsBlocksOf64) {
  const BlockCase& c = GetParam();
  // At 96 and 192 kHz the voices play at 48 kHz, raised to the session's rate.
  for (double rate : {44100.0, 96000.0, 192000.0}) {
    Plugin reference(c.stem, rate), other(c.stem, rate);
    const auto expected = reference.render(kPhraseFrames, phrase(), {64});
    const auto got = other.render(kPhraseFrames, phrase(), c.pattern);
    ASSERT_GT(peak(expected[0]), 1e-3f);
    for (size_t ch = 0; ch < expected.size(); ++ch) {
      for (size_t i = 0; i < expected[ch].size(); ++i) {
        ASSERT_EQ(got[ch][i], expected[ch][i]) << c.stem << " at " << rate << " Hz, channel " << ch << ", frame " << i;
      }
    }
  }
}

std::vector<BlockCase> blockCases() {
  std::vector<BlockCase> cases;
  for (const char* stem : {"mandolin", "bowed", "dripple"}) {
    for (std::vector<int> p : std::vector<std::vector<int>>{{1}, {37}, {4096}, {1, 37, 64, 4096, 5, 0, 300}}) {
      cases.push_back({stem, p});
    }
  }
  return cases;
}

std::string caseName(const testing::TestParamInfo<BlockCase>& info) {
  std::string name = info.param.stem;
  for (int n : info.param.pattern) {
    name += '_';
    name += std::to_string(n);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Plugins, BlockPatterns, testing::ValuesIn(blockCases()), caseName);

// A note on a fresh plug-in at frame k gives the samples of the same note
// at frame 0, k frames later, and silence before it.
TEST(PluginNotes, NoteSoundsFromItsFrame) {
  for (const char* stem : {"mandolin", "bowed"}) {
    for (int64_t k : {1, 37, 64, 1000}) {
      Plugin at0(stem, 48000.0), atK(stem, 48000.0);
      const auto a = at0.render(8192, {noteOn(0, 62)}, {256});
      const auto b = atK.render(8192 + k, {noteOn(k, 62)}, {256});
      for (int64_t i = 0; i < k; ++i) ASSERT_EQ(b[0][i], 0.0f) << stem << ": sound before the note";
      for (int64_t i = 0; i < 8192; ++i) {
        ASSERT_EQ(b[0][i + k], a[0][i]) << stem << ", note at " << k << ", frame " << i;
      }
    }
  }
}

// With tuning and clean off, gain 0 dB and velocity 127, one voice is the
// object: the same samples as the stand-in host gives for the inlet values
// the ports ask for, a note's equal-tempered frequency and a bang at frame
// 0. (mandolin~'s decay becomes the note's damping, its excitation rate is
// scaled to the session's rate; bowed~'s vibrato is off with the wheel at
// rest.) At width 0 both outputs carry it.
TEST(PluginNotes, NeutralVoiceIsTheObject) {
  standin::setConsoleSink([](standin::ConsoleKind, const char*, void*) {}, nullptr);
  for (const char* stem : {"mandolin", "bowed"}) {
    for (int note : {40, 57, 81}) {
      std::string error;
      standin::Class* cls = standin::loadPlugin(std::string(PLUGIN_DIR) + "/" + stem + "~" + PLUGIN_SUFFIX, error);
      ASSERT_NE(cls, nullptr) << error;
      standin::Driver object(cls);
      ASSERT_TRUE(object.create(48000.0f));
      for (const lv2ports::Port& port : lv2ports::layout(stem).ports) {
        if (port.role == lv2ports::Role::kInlet) object.sendFloat(port.index, port.value);
      }
      const float hz = static_cast<float>(440.0 * exp2((note - 69) / 12.0));
      object.sendFloat(5, hz);
      if (stem == std::string("bowed")) object.sendFloat(4, 0.0);  // the wheel at rest
      if (stem == std::string("mandolin")) {
        const facts::Instrument& f = facts::byStem("mandolin");
        object.sendFloat(2, static_cast<float>(play::mandolinDamping(f.control("decay").value, hz, 48000.0)));
        object.sendFloat(4, static_cast<float>(f.control("excitation_rate").value * 44100.0 / 48000.0));
      }
      if (stem == std::string("mandolin")) object.sendBang(0);
      object.dsp(48000.0, 64);

      Plugin p(stem, 48000.0);
      p.control("tuning") = 0.0f;
      p.control("clean") = 0.0f;
      const auto out = p.render(24000, {noteOn(0, note)}, {64});
      ASSERT_EQ(out.size(), 2u);
      for (int b = 0; b < 24000 / 64; ++b) {
        object.runChain();
        for (int i = 0; i < 64; ++i) {
          for (const auto& channel : out) {
            ASSERT_EQ(channel[b * 64 + i], object.outlet(0)[i]) << stem << " note " << note << ", frame " << b * 64 + i;
          }
        }
      }
    }
  }
}

// dripple~'s clean output is a safety limiter. Driven far past full scale
// (drop density 200 at the default gain, or every port at its top: some
// +100 dBFS raw) it stays at the ceiling, -1 dBFS; below the knee (the
// default rain's first second) it changes nothing. Off, the plug-in plays
// the bare object's samples times the gain, bit for bit; turned off
// mid-rain it crossfades from the one to the other over the glide.
TEST(PluginClean, DrippleLimiterHoldsTheCeilingAndOffIsTheObjectTimesTheGain) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, float>> ports;
    bool loud;
  };
  const Case cases[] = {
      {"the default rain", {}, false},
      {"density 200", {{"drop_density", 200.0f}}, true},
      {"every port at its top",
       {{"drop_density", 500.0f}, {"base_frequency", 4000.0f}, {"spacing", 1.0f}, {"spread", 1.0f}, {"gain", 12.0f}},
       true},
  };
  constexpr double kRate = 48000.0;
  constexpr int64_t kFrames = 48000, kToggle = 24000;
  const int64_t glide = static_cast<int64_t>(ceil(play::Player::kGlideSeconds * kRate));
  const double ceiling = pow(10.0, -1.0 / 20.0);
  standin::setConsoleSink([](standin::ConsoleKind, const char*, void*) {}, nullptr);
  std::string error;
  standin::Class* cls = standin::loadPlugin(std::string(PLUGIN_DIR) + "/dripple~" + PLUGIN_SUFFIX, error);
  ASSERT_NE(cls, nullptr) << error;
  const lv2ports::Layout layout = lv2ports::layout("dripple");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = [&](const lv2ports::Port& port) {
      for (const auto& [symbol, v] : c.ports) {
        if (port.symbol == symbol) return v;
      }
      return static_cast<float>(port.value);
    };
    // Clean on throughout, off throughout, and on then off at kToggle.
    auto render = [&](float first, float then) {
      Plugin p("dripple", kRate);
      for (const lv2ports::Port& port : layout.ports) {
        if (port.role == lv2ports::Role::kInlet || port.role == lv2ports::Role::kGain) {
          p.control(port.symbol) = value(port);
        }
      }
      p.control("clean") = first;
      Plugin::Channels out = p.render(kToggle, {}, {64});
      p.control("clean") = then;
      const Plugin::Channels rest = p.render(kFrames - kToggle, {}, {64});
      for (size_t ch = 0; ch < out.size(); ++ch) out[ch].insert(out[ch].end(), rest[ch].begin(), rest[ch].end());
      return out;
    };
    const auto on = render(1.0f, 1.0f), off = render(0.0f, 0.0f), toggled = render(1.0f, 0.0f);

    standin::Driver object(cls);
    ASSERT_TRUE(object.create(static_cast<float>(kRate)));
    float gainDb = 0.0f;
    for (const lv2ports::Port& port : layout.ports) {
      if (port.role == lv2ports::Role::kInlet) object.sendFloat(port.index, value(port));
      if (port.role == lv2ports::Role::kGain) gainDb = value(port);
    }
    object.dsp(kRate, 64);
    const float gain = play::decibelsToGain(gainDb);
    ASSERT_EQ(off.size(), 2u);
    double raw = 0.0, limited = 0.0;
    for (int64_t b = 0; b < kFrames / 64; ++b) {
      object.runChain();
      for (int i = 0; i < 64; ++i) {
        const size_t k = static_cast<size_t>(b * 64 + i);
        for (size_t ch = 0; ch < off.size(); ++ch) {
          ASSERT_EQ(off[ch][k], object.outlet(static_cast<int>(ch))[i] * gain) << "channel " << ch << ", frame " << k;
          raw = std::max(raw, fabs(static_cast<double>(off[ch][k])));
          limited = std::max(limited, fabs(static_cast<double>(on[ch][k])));
          const float a = on[ch][k], z = off[ch][k], t = toggled[ch][k];
          const float rounding = 1e-6f * std::max(fabsf(a), fabsf(z));
          if (static_cast<int64_t>(k) < kToggle) {
            ASSERT_EQ(t, a) << "before the toggle, channel " << ch << ", frame " << k;
          } else if (static_cast<int64_t>(k) >= kToggle + glide) {
            ASSERT_EQ(t, z) << "after the glide, channel " << ch << ", frame " << k;
          } else {
            ASSERT_GE(t, std::min(a, z) - rounding) << "in the glide, channel " << ch << ", frame " << k;
            ASSERT_LE(t, std::max(a, z) + rounding) << "in the glide, channel " << ch << ", frame " << k;
          }
        }
      }
    }
    if (c.loud) {
      EXPECT_GT(raw, 1.0) << "the raw rain does not pass full scale: the check is vacuous";
      EXPECT_LE(limited, ceiling * (1.0 + 1e-6));
      EXPECT_GT(limited, ceiling * 0.9) << "the limiter holds the rain far below the ceiling";
    } else {
      ASSERT_GT(raw, 1e-3);
      ASSERT_LT(raw, pow(10.0, -6.0 / 20.0)) << "the rain reaches the knee";
      EXPECT_TRUE(on == off) << "the clean output changes a rain below the knee";
    }
  }
}

// Activation resets: after notes, a chord, a bend and the wheel, then
// deactivate and activate, a note (or dripple~'s rain) gives the samples of
// a fresh instance, bit for bit.
// The width at 1: a low and a high note land on opposite outputs, and a
// chord's left plus right is twice its mono mix (width 0) within float
// rounding, at the voices' rate and raised from it (96 kHz); a note driven
// into the limiter keeps its place (one gain for both outputs).
TEST(PluginWidth, NotesPlacedByPitchAroundTheMonoMix) {
  for (const char* stem : {"mandolin", "bowed"}) {
    for (double rate : {48000.0, 96000.0}) {
      SCOPED_TRACE(std::string(stem) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
      auto render = [&](float width, const std::vector<MidiEvent>& notes, float gainDb = 0.0f) {
        Plugin p(stem, rate);
        p.control("width") = width;
        p.control("gain") = gainDb;
        return p.render(static_cast<int64_t>(rate / 2), notes, {256});
      };
      const auto low = render(1.0f, {noteOn(0, 48, 80)}), high = render(1.0f, {noteOn(0, 84, 80)});
      EXPECT_GT(peak(low[0]), 1e-3f);
      EXPECT_EQ(peak(low[1]), 0.0f);
      EXPECT_GT(peak(high[1]), 1e-3f);
      EXPECT_EQ(peak(high[0]), 0.0f);

      const std::vector<MidiEvent> chord = {noteOn(0, 50, 70), noteOn(0, 62, 70), noteOn(0, 69, 70), noteOn(0, 81, 70)};
      const auto mono = render(0.0f, chord), wide = render(1.0f, chord);
      const double top = peak(mono[0]);
      ASSERT_GT(top, 1e-3);
      double apart = 0.0, worst = 0.0;
      for (size_t i = 0; i < mono[0].size(); ++i) {
        apart = std::max(apart, fabs(static_cast<double>(wide[0][i]) - wide[1][i]));
        worst = std::max(worst, fabs(static_cast<double>(wide[0][i]) + wide[1][i] - 2.0 * mono[0][i]));
      }
      EXPECT_GT(apart, 0.1 * top) << "the chord is not spread";
      EXPECT_LE(worst, 1e-6 * top) << "left plus right is not twice the mono mix";

      // Note 60 sits at a = -0.5: left (1 + 0.5), right (1 - 0.5) times
      // the note, limited or not.
      const double a = -play::Player::panOf(60.0);
      const auto loud = render(1.0f, {noteOn(0, 60, 127)}, 12.0f);
      const double louder = peak(loud[0]);
      EXPECT_GT(louder, pow(10.0, -1.5 / 20.0)) << "the limiter is not reached";
      for (size_t i = 0; i < loud[0].size(); ++i) {
        ASSERT_NEAR(loud[0][i] * (1.0 - a), loud[1][i] * (1.0 + a), 1e-6 * louder) << "frame " << i;
      }
    }
  }
}

// A width move under a held chord glides by the sample count, wherever the
// host cuts its blocks, and never moves the mono mix.
TEST(PluginWidth, MoveGlidesAlikeInAnyBlocksAndKeepsTheMonoMix) {
  const std::vector<MidiEvent> chord = {noteOn(0, 48, 100), noteOn(0, 64, 100), noteOn(0, 84, 100)};
  for (const char* stem : {"mandolin", "bowed"}) {
    auto render = [&](const std::vector<float>& widths, const std::vector<int>& pattern) {
      Plugin p(stem, 44100.0);
      Plugin::Channels out(2);
      for (size_t k = 0; k < widths.size(); ++k) {
        p.control("width") = widths[k];
        const auto part = p.render(3000, k == 0 ? chord : std::vector<MidiEvent>{}, pattern);
        for (int c = 0; c < 2; ++c) out[c].insert(out[c].end(), part[c].begin(), part[c].end());
      }
      return out;
    };
    const std::vector<float> moves = {0.0f, 1.0f, 0.25f, 0.0f, 0.8f};
    const auto expected = render(moves, {64}), cut = render(moves, {1, 37, 4096, 5}),
               mono = render({0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {64});
    const double top = peak(mono[0]);
    for (size_t i = 0; i < expected[0].size(); ++i) {
      ASSERT_EQ(cut[0][i], expected[0][i]) << stem << ", frame " << i;
      ASSERT_EQ(cut[1][i], expected[1][i]) << stem << ", frame " << i;
      ASSERT_NEAR(static_cast<double>(expected[0][i]) + expected[1][i], 2.0 * mono[0][i], 1e-6 * top)
          << stem << ", frame " << i;
    }
    // Back at 0 (frames 9000 .. 12000, after its 441-frame glide) the two
    // are the mono mix again, but for what the DC filters still hold of the
    // spread (about -70 dB).
    double apart = 0.0;
    for (size_t i = 9000 + 441; i < 12000; ++i) {
      apart = std::max(apart, fabs(static_cast<double>(expected[0][i]) - expected[1][i]));
    }
    EXPECT_LE(apart, 1e-3 * top) << stem;
  }
}

TEST(PluginNotes, ActivateResetsToAFreshInstance) {
  for (const char* stem : {"mandolin", "bowed", "dripple"}) {
    Plugin fresh(stem, 48000.0), used(stem, 48000.0);
    used.control("gain") = fresh.control("gain");
    std::vector<MidiEvent> before;
    for (int k = 0; k < 20; ++k) before.push_back(noteOn(k * 900, 40 + (k * 7) % 48));
    before.push_back({5000, {0xE0, 0x00, 0x50}});
    before.push_back({6000, {0xB0, 1, 127}});
    before.push_back({7000, {0xB0, 64, 127}});
    used.render(24000, before, {64});
    used.reactivate();
    const auto a = fresh.render(24000, {noteOn(100, 62)}, {64});
    const auto b = used.render(24000, {noteOn(100, 62)}, {64});
    for (size_t c = 0; c < a.size(); ++c) {
      for (size_t i = 0; i < a[c].size(); ++i) ASSERT_EQ(b[c][i], a[c][i]) << stem << ", frame " << i;
    }
  }
}

// mandolin~'s string is muted within about 50 ms of its note-off (the
// clean output keeps the DC filter's tail a little longer); bowed~'s bow is
// lifted and the string rings on (within 10 to 20 ms it is still within
// 20 dB of its level). Either voice, once quiet, is free: the output is
// exactly silent.
TEST(PluginNotes, NoteOffMutesMandolinAndLiftsTheBow) {
  const int64_t rate = 44100;
  for (float clean : {0.0f, 1.0f}) {
    for (int note : {40, 69, 90}) {
      // High strings die away within a second at the default damping: the
      // note is let go while it still sounds.
      const int64_t off = rate / 5;
      Plugin p("mandolin", rate);
      p.control("clean") = clean;
      const auto out = p.render(rate * 2, {noteOn(0, note), noteOff(off, note)}, {128});
      const float before = peak(out[0], off - rate / 20, off);
      ASSERT_GT(before, 1e-3f);
      const float down = clean == 0.0f ? 3e-3f : 1e-2f;  // 50 dB, 40 dB
      EXPECT_LT(peak(out[0], off + rate / 20, off + rate / 10), before * down)
          << "note " << note << ", clean " << clean;
      EXPECT_EQ(peak(out[0], rate * 3 / 2), 0.0f) << "note " << note << ": the voice was not freed";
    }
  }
  const int64_t off = rate / 2;
  for (int note : {40, 52}) {
    Plugin b("bowed", rate);
    const auto out = b.render(rate * 6, {noteOn(0, note), noteOff(off, note)}, {128});
    const float before = peak(out[0], off - rate / 10, off);
    EXPECT_GT(peak(out[0], off + rate / 100, off + rate / 50), before * 0.1f)
        << "bowed~ note " << note << " stops dead";
    EXPECT_EQ(peak(out[0], rate * 5), 0.0f) << "bowed~'s voice was not freed";
  }
}

// Level (dB) of the partial at `hz` in x[from, from + n), Hann-windowed.
double partialDb(const std::vector<float>& x, double rate, double hz, size_t from, size_t n) {
  double re = 0.0, im = 0.0, weights = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * cos(2.0 * kPi * (i + 0.5) / n);
    const double phase = 2.0 * kPi * hz * static_cast<double>(i) / rate;
    re += w * x[from + i] * cos(phase);
    im -= w * x[from + i] * sin(phase);
    weights += w;
  }
  return 20.0 * log10(2.0 * sqrt(re * re + im * im) / weights + 1e-30);
}

// The spectral centroid (Hz, up to 20 kHz) of x[from, from + n), Hann-windowed.
double centroid(const std::vector<float>& x, double rate, size_t from, size_t n) {
  double moment = 0.0, total = 0.0;
  for (size_t k = 1; k * rate / n < 20000.0; ++k) {
    double re = 0.0, im = 0.0;
    const double step = 2.0 * kPi * static_cast<double>(k) / n;
    for (size_t i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * cos(2.0 * kPi * (i + 0.5) / n);
      re += w * x[from + i] * cos(step * i);
      im -= w * x[from + i] * sin(step * i);
    }
    const double magnitude = sqrt(re * re + im * im);
    moment += magnitude * k * rate / n;
    total += magnitude;
  }
  return moment / total;
}

// A held mandolin~ note's fundamental falls 60 dB in the decay port's time,
// at any rate (the two strings in unison, which would beat otherwise): a
// line fitted to its level in 0.1 s windows over the first 45 dB of fall.
TEST(PluginNotes, MandolinDecayIsTheFundamentalsT60) {
  for (double rate : {44100.0, 96000.0}) {
    for (int note : {45, 69}) {
      for (float decay : {0.5f, 2.0f}) {
        Plugin p("mandolin", rate);
        p.control("clean") = 0.0f;
        p.control("detune") = 1.0f;
        p.control("decay") = decay;
        const double seconds = 0.3 + 0.75 * decay;
        const auto out = p.render(static_cast<int64_t>(rate * (seconds + 0.1)), {noteOn(0, note)}, {256});
        const double hz = 440.0 * exp2((note - 69) / 12.0);
        const size_t window = static_cast<size_t>(rate * 0.1);
        double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
        int count = 0;
        for (double t = 0.3; t + 0.1 <= seconds; t += 0.05) {
          const double level = partialDb(out[0], rate, hz, static_cast<size_t>(t * rate), window);
          const double mid = t + 0.05;
          st += mid, sl += level, stt += mid * mid, stl += mid * level;
          ++count;
        }
        const double slope = (count * stl - st * sl) / (count * stt - st * st);  // dB per second
        EXPECT_NEAR(-60.0 / slope, decay, 0.05 * decay) << rate << " Hz, note " << note;
      }
    }
  }
}

// The pluck table plays at its own speed whatever the session's rate: the
// string's first pass (its second period, once the excitation has gone
// through the comb and the loop once) has the spectral centroid of 44.1
// kHz's within 10 % up to 96 kHz. (Played per sample, the table was twice
// as bright at 96 kHz.) The loop's filter, a mean of two samples, is the
// object's own and takes less away per pass at a higher rate: at 192 kHz
// the first pass of MIDI 40 is some 23 % brighter.
TEST(PluginNotes, MandolinPluckIsTheSameAtAnyRate) {
  for (int note : {40, 57}) {
    double reference = 0.0;
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
      Plugin p("mandolin", rate);
      p.control("clean") = 0.0f;
      const size_t period = static_cast<size_t>(rate / (440.0 * exp2((note - 69) / 12.0)));
      const auto out = p.render(static_cast<int64_t>(3 * period), {noteOn(0, note)}, {256});
      const double c = centroid(out[0], rate, period, period);
      if (rate == 44100.0) reference = c;
      EXPECT_NEAR(c, reference, (rate > 96000.0 ? 0.3 : 0.1) * reference) << rate << " Hz, note " << note;
    }
  }
}

// Velocity 1 is 36 dB below 127 in level and darker in tone: its peak
// further down than the level alone (the tone shelf rounds the sharp edges
// of its wave), its spectral centroid lower.
TEST(PluginNotes, SixteenVoicesAndVelocity) {
  Plugin p("bowed", 44100.0);
  p.control("clean") = 0.0f;
  const auto loud = p.render(22050, {noteOn(0, 62, 127)}, {64});
  Plugin q("bowed", 44100.0);
  q.control("clean") = 0.0f;
  const auto quiet = q.render(22050, {noteOn(0, 62, 1)}, {64});
  const double below = 20.0 * log10(peak(quiet[0]) / peak(loud[0]));
  EXPECT_LT(below, -36.5);
  EXPECT_GT(below, -52.0);
  EXPECT_LT(centroid(quiet[0], 44100.0, 8820, 8192), 0.8 * centroid(loud[0], 44100.0, 8820, 8192));
}

// run() takes nothing from any allocator (the host API's, malloc, new),
// whatever it plays, and every block the objects took at instantiation goes
// back at cleanup.
TEST(PluginResources, NoAllocationInRunAndNothingLeftAfterCleanup) {
  const uint64_t before = alloccount::counted();
  {
    // The counter itself sees an allocation made inside a run's scope
    // (through a pointer the compiler cannot see through).
    alloccount::Scope counting;
    void* (*volatile allocate)(size_t) = malloc;
    free(allocate(16));
  }
  if (alloccount::available()) {
    ASSERT_EQ(alloccount::counted(), before + 1) << "the counter does not count";
  }
  const uint64_t start = alloccount::counted();
  for (const char* stem : {"mandolin", "dripple", "bowed"}) {
    auto p = std::make_unique<Plugin>(stem, 44100.0);
    const lv2diag::Diagnostics* d = p->diagnostics();
    ASSERT_NE(d, nullptr);
    const int64_t live = d->liveBlocks();
    EXPECT_GT(live, 0);
    // "mic" and "seed" messages from their ports, mid-run.
    const std::string numbered = stem == std::string("dripple")    ? "seed"
                                 : stem == std::string("mandolin") ? "mic"
                                                                   : "gain";
    p->control(numbered) = 3.0f;
    p->render(kPhraseFrames, phrase(), {1, 37, 4096});
    p->control(numbered) = 5.0f;
    p->render(kPhraseFrames, phrase(), {64});
    // Steals, same-key strikes, every controller and the ports moved.
    std::vector<MidiEvent> busy;
    for (int k = 0; k < 400; ++k) busy.push_back(noteOn(k * 37, 30 + (k * 11) % 60, 1 + k % 127));
    for (int k = 0; k < 50; ++k) busy.push_back({k * 300 + 5, {0xB0, uint8_t(k % 128), uint8_t(k * 5 % 128)}});
    for (int k = 0; k < 50; ++k) busy.push_back({k * 300 + 7, {0xE0, uint8_t(k), uint8_t(k * 3 % 128)}});
    p->control("gain") = -6.0f;
    p->render(kPhraseFrames * 2, busy, {1, 37, 4096});
    EXPECT_EQ(d->allocationsDuringRun(), 0u) << stem;
    EXPECT_EQ(alloccount::counted(), start) << stem << ": malloc or new during run()";
    EXPECT_EQ(d->liveBlocks(), live) << stem;
    p.reset();
    EXPECT_EQ(d->liveBlocks(), 0) << stem << ": blocks not returned at cleanup";
  }
}

// The objects' console lines reach the host's log while they are created;
// nothing is printed from run(), not even the confirmation "mic N" prints.
TEST(PluginResources, ConsoleToTheLogOutsideRunOnly) {
  harness::Log log;
  Plugin p("mandolin", 44100.0, &log);
  ASSERT_EQ(log.lines.size(), 1u) << "one greeting per plug-in instance, not per voice";
  EXPECT_NE(log.lines[0].find("mandolin"), std::string::npos) << log.lines[0];
  p.control("mic") = 4.0f;
  p.render(4096, phrase(), {64});
  EXPECT_EQ(log.lines.size(), 1u) << log.lines.back();
}

// Every control at its limits and beyond (NaN, infinities, huge values), a
// flood of notes on all channels in one block, runs of 0 frames: the output
// stays finite and bounded, and the plug-in plays normally afterwards.
TEST(PluginInput, BadValuesFloodsAndEmptyRuns) {
  const float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, -1.0f};
  for (const char* stem : {"mandolin", "dripple", "bowed"}) {
    Plugin p(stem, 44100.0);
    std::vector<MidiEvent> flood;
    for (int i = 0; i < 3000; ++i) {
      flood.push_back(noteOn(i, i % 128, 1 + i % 127, i % 16));
      if (i % 3 == 0) flood.push_back(noteOff(i, (i * 7) % 128, i % 16));
      if (i % 100 == 0) flood.push_back(bend(i, (i * 37) % 16384));
      if (i % 50 == 0) flood.push_back(control(i, i % 128, i % 128));
    }
    flood.push_back({3001, {0x90}});              // cut short
    flood.push_back({3002, {0xF8, 0x90, 0x40}});  // system real-time, then stray data
    for (float v : values) {
      for (float& c : p.controls()) c = v;
      float* none[2] = {nullptr, nullptr};
      std::vector<float> l(4096), r(4096);
      float* out[2] = {l.data(), r.data()};
      p.run(0, flood, out);
      const auto got = p.render(4096, flood, {4096});
      p.run(0, {}, none);
      for (const auto& ch : got) {
        for (float x : ch) ASSERT_TRUE(fabsf(x) < 1e4f) << stem << " with every control at " << v << ": " << x;
      }
    }
    for (size_t i = 0; i < p.layout().ports.size(); ++i)
      p.controls()[i] = static_cast<float>(p.layout().ports[i].value);
    p.render(44100, {control(0, 120, 0), control(0, 121, 0)}, {512});
    const auto after = p.render(22050, {noteOn(0, 62)}, {512});
    EXPECT_GT(peak(after[0]), 1e-3f) << stem << " is silent after bad input";
  }
}

// A MIDI event that claims more bytes than its sequence holds ends the
// sequence there: nothing is read beyond it (the sanitizer build would say).
TEST(PluginInput, EventLongerThanItsSequence) {
  Plugin p("mandolin", 44100.0);
  alignas(8) uint8_t buffer[sizeof(LV2_Atom_Sequence) + sizeof(LV2_Atom_Event) + 8] = {};
  auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer);
  seq->atom.type = p.sequenceUrid();
  seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) + 8);
  auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq + 1);
  ev->body.type = p.midiEventUrid();
  ev->body.size = 1u << 30;
  const uint8_t on[3] = {0x90, 60, 127};
  memcpy(ev + 1, on, sizeof on);
  std::vector<float> left(256), right(256);
  float* channels[2] = {left.data(), right.data()};
  ASSERT_EQ(p.channels(), 2);
  p.runSequence(256, buffer, channels);
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], 0.0f);
    ASSERT_EQ(right[i], 0.0f);
  }
}

}  // namespace
