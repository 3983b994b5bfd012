// The output limiter: the ceiling on hostile input, samples below the knee
// passing unchanged, the same samples whatever the block sizes, the release
// back to a gain of exactly 1, and the distortion it adds where it acts.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "play/Limiter.h"

namespace {

using play::Limiter;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 44100.0;

using Signal = std::vector<float>;

Signal sine(double hz, double amplitude, double seconds, double rate = kRate) {
  Signal x(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amplitude * sin(kTwoPi * hz * i / rate));
  return x;
}

Signal concat(std::initializer_list<Signal> parts) {
  Signal x;
  for (const Signal& p : parts) x.insert(x.end(), p.begin(), p.end());
  return x;
}

// Runs `limiter` over the channels in blocks cycling through `blocks`.
void run(Limiter& limiter, std::vector<Signal>& channels, const std::vector<int>& blocks = {64}) {
  const int frames = static_cast<int>(channels[0].size());
  size_t b = 0;
  for (int at = 0; at < frames;) {
    int n = blocks[b++ % blocks.size()];
    if (n > frames - at) n = frames - at;
    float* p[2] = {channels[0].data() + at, channels.size() > 1 ? channels[1].data() + at : nullptr};
    limiter.process(p, static_cast<int>(channels.size()), n);
    at += n;
  }
}

// The gain after every frame, one frame at a time.
std::vector<double> gains(Limiter& limiter, Signal x) {
  std::vector<double> g(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    float* p[1] = {&x[i]};
    limiter.process(p, 1, 1);
    g[i] = limiter.gain();
  }
  return g;
}

// Six decaying tones of a G major chord, each with eight harmonics falling
// off as a plucked string's do, plucked together (a 1 ms onset, so that
// the input itself has next to nothing at the top of the band); the
// loudest frame at `peak`.
Signal pluckedChord(double peak, double seconds) {
  const double notes[] = {98.0, 123.47, 146.83, 196.0, 246.94, 392.0};
  Signal x(static_cast<size_t>(seconds * kRate));
  std::vector<double> sum(x.size());
  for (double f : notes) {
    for (int h = 1; h <= 8; ++h) {
      const double decay = 1.5 * h;  // per second
      for (size_t i = 0; i < x.size(); ++i) {
        const double t = i / kRate;
        const double onset = t < 0.001 ? 0.5 - 0.5 * cos(kTwoPi * 500.0 * t) : 1.0;
        sum[i] += onset * exp(-decay * t) * sin(kTwoPi * f * h * t + 0.3 * h) / h;
      }
    }
  }
  double largest = 0.0;
  for (double v : sum) largest = fmax(largest, fabs(v));
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(sum[i] * peak / largest);
  return x;
}

double decibels(double gain) { return 20.0 * log10(gain); }

// Total harmonic distortion of the tone at `hz` in x[from, from + n): the
// power in harmonics 2 to 20 over the fundamental's, from their DFT bins.
double thd(const Signal& x, size_t from, size_t n, double hz) {
  auto power = [&](double f) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
      re += x[from + i] * cos(kTwoPi * f * i / kRate);
      im += x[from + i] * sin(kTwoPi * f * i / kRate);
    }
    return re * re + im * im;
  };
  double harmonics = 0.0;
  for (int h = 2; h <= 20; ++h) harmonics += power(hz * h);
  return harmonics / power(hz);
}

// The energy an 8-pole high-pass at `hz` lets through, over the total.
double energyAbove(const Signal& x, double hz) {
  // Four second-order Butterworth sections (bilinear transform).
  const double k = tan(kTwoPi * hz / 2.0 / kRate);
  const double q[] = {0.5097956, 0.6013449, 0.8999762, 2.5629154};
  Signal y = x;
  for (double qi : q) {
    const double norm = 1.0 / (1.0 + k / qi + k * k);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / qi + k * k) * norm;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& s : y) {
      const double v = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = s;
      y2 = y1;
      y1 = v;
      s = static_cast<float>(v);
    }
  }
  double above = 0.0, total = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    above += static_cast<double>(y[i]) * y[i];
    total += static_cast<double>(x[i]) * x[i];
  }
  return above / total;
}

struct Hostile {
  const char* name;
  std::function<Signal(double rate)> make;
};

std::vector<Hostile> hostileSignals() {
  return {
      {"full-scale square",
       [](double rate) {
         Signal x(static_cast<size_t>(rate));
         for (size_t i = 0; i < x.size(); ++i) x[i] = (i / static_cast<size_t>(rate / 200.0)) % 2 ? 1.0f : -1.0f;
         return x;
       }},
      {"impulses over a quiet tone",
       [](double rate) {
         Signal x = sine(330.0, 0.1, 1.0, rate);
         for (size_t i = 0; i < x.size(); i += 997) x[i] = i % 2 ? 1e6f : -4.0f;
         return x;
       }},
      {"+40 dBFS bursts",
       [](double rate) {
         Signal x;
         for (int k = 0; k < 4; ++k) {
           x = concat({x, sine(220.0, 100.0, 0.05, rate), sine(220.0, 0.3, 0.25, rate)});
         }
         return x;
       }},
      {"alternating extremes",
       [](double rate) {
         Signal x(static_cast<size_t>(rate / 2));
         for (size_t i = 0; i < x.size(); ++i) {
           const float big = (i / 1000) % 2 ? FLT_MAX / 2 : 1e-3f;
           x[i] = i % 2 ? big : -big;
         }
         return x;
       }},
      {"a step to FLT_MAX/2",
       [](double rate) {
         return concat(
             {Signal(static_cast<size_t>(rate / 10), 0.0f), Signal(static_cast<size_t>(rate / 10), FLT_MAX / 2)});
       }},
      {"random magnitudes up to FLT_MAX/2",
       [](double rate) {
         std::mt19937 random(7);
         std::uniform_real_distribution<double> exponent(-30.0, 38.0);
         Signal x(static_cast<size_t>(rate / 2));
         for (float& s : x)
           s = static_cast<float>(fmin(pow(10.0, exponent(random)), FLT_MAX / 2) * (random() % 2 ? 1 : -1));
         return x;
       }},
  };
}

TEST(LimiterTest, NoFiniteInputComesOutAboveTheCeiling) {
  struct Setting {
    double rate, ceilingDb, kneeDb;
  };
  const Setting settings[] = {{44100.0, -1.0, 5.0}, {96000.0, 0.0, 0.0}, {8000.0, -6.0, 12.0}, {44100.0, -0.1, 1.0}};
  for (const Setting& s : settings) {
    for (const Hostile& h : hostileSignals()) {
      for (int stereo = 0; stereo < 2; ++stereo) {
        SCOPED_TRACE(std::string(h.name) + (stereo ? ", stereo" : ", mono") + " at " + std::to_string(s.rate) +
                     " Hz, ceiling " + std::to_string(s.ceilingDb) + " dB, knee " + std::to_string(s.kneeDb) + " dB");
        Limiter limiter;
        limiter.init(s.rate);
        limiter.setCeilingDb(s.ceilingDb);
        limiter.setKneeDb(s.kneeDb);
        ASSERT_LE(static_cast<double>(limiter.ceiling), pow(10.0, s.ceilingDb / 20.0));
        std::vector<Signal> channels{h.make(s.rate)};
        // Stereo: the hostile signal on the right, a quiet tone on the left.
        if (stereo) channels.insert(channels.begin(), sine(440.0, 0.01, channels[0].size() / s.rate, s.rate));
        run(limiter, channels);
        double peak = 0.0;
        for (const Signal& c : channels) {
          for (float y : c) {
            ASSERT_TRUE(isfinite(y));
            peak = fmax(peak, fabsf(y));
          }
        }
        EXPECT_LE(peak, limiter.ceiling);
      }
    }
  }
}

// One gain for both channels, the frames over the ceiling included: a
// channel at half the other's level comes out at half its level, so the
// ceiling is kept by the gain and not by clipping one channel.
TEST(LimiterTest, OneGainForBothChannels) {
  std::vector<Hostile> signals = hostileSignals();
  signals.push_back({"six plucked tones at +12 dBFS", [](double) { return pluckedChord(4.0, 0.5); }});
  for (const Hostile& h : signals) {
    SCOPED_TRACE(h.name);
    Limiter limiter;
    limiter.init(kRate);
    std::vector<Signal> channels{h.make(kRate)};
    channels.push_back(channels[0]);
    for (float& s : channels[1]) s *= -0.5f;
    run(limiter, channels, {17});
    for (size_t i = 0; i < channels[0].size(); ++i) {
      // (Halving is exact but for subnormal numbers.)
      if (fabsf(channels[0][i]) >= 2 * FLT_MIN) {
        ASSERT_EQ(channels[1][i], -0.5f * channels[0][i]) << "frame " << i;
      }
    }
  }
}

TEST(LimiterTest, NonFiniteSamplesComeOutAsZeroAndLeaveTheStateAlone) {
  Limiter limiter;
  limiter.init(kRate);
  Signal x = sine(440.0, 0.3, 0.1);
  const Signal original = x;
  const size_t bad[] = {10, 11, 500, 2000};
  x[10] = NAN;
  x[11] = INFINITY;
  x[500] = -INFINITY;
  x[2000] = -NAN;
  std::vector<Signal> channels{x};
  run(limiter, channels, {17});
  for (size_t i = 0; i < x.size(); ++i) {
    const bool isBad = i == bad[0] || i == bad[1] || i == bad[2] || i == bad[3];
    ASSERT_EQ(channels[0][i], isBad ? 0.0f : original[i]) << "frame " << i;
  }
  EXPECT_TRUE(limiter.settled());
  // Acting, a NaN in one channel does not reach the other's gain.
  limiter.clear();
  std::vector<Signal> loud{sine(440.0, 4.0, 0.1), sine(440.0, 4.0, 0.1)};
  std::vector<Signal> spoiled = loud;
  spoiled[1][300] = NAN;
  Limiter other = limiter;
  run(limiter, loud);
  run(other, spoiled);
  EXPECT_EQ(spoiled[1][300], 0.0f);
  EXPECT_EQ(loud[0], spoiled[0]);
}

TEST(LimiterTest, SamplesBelowTheKneePassUnchanged) {
  Limiter limiter;
  limiter.init(kRate);
  // Peaks exactly on the knee's foot, and a chord just under it.
  const float foot = static_cast<float>(limiter.foot);
  ASSERT_LE(static_cast<double>(foot), limiter.foot);
  Signal square(4410);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 100 < 50 ? foot : -foot;
  Signal chord = pluckedChord(foot, 1.0);
  for (const Signal& x : {square, chord}) {
    std::vector<Signal> channels{x, x};
    for (float& s : channels[1]) s *= -0.5f;
    const std::vector<Signal> in = channels;
    run(limiter, channels, {1, 64, 4096});
    EXPECT_EQ(channels, in);
    EXPECT_TRUE(limiter.settled());
  }
}

TEST(LimiterTest, TheSameSamplesWhateverTheBlockSizes) {
  const Signal left = concat({pluckedChord(3.0, 1.0), sine(110.0, 0.2, 0.3), pluckedChord(0.5, 0.5),
                              hostileSignals()[2].make(kRate), sine(3000.0, 1.5, 0.2)});
  Signal right = left;
  for (size_t i = 0; i < right.size(); ++i) right[i] *= static_cast<float>(0.5 + 0.5 * sin(i * 1e-4));
  std::vector<Signal> whole{left, right};
  Limiter first;
  first.init(kRate);
  run(first, whole, {static_cast<int>(left.size())});
  const std::vector<std::vector<int>> cuts = {{1}, {17}, {64}, {4096}, {1, 17, 64, 4096, 0, 3}};
  for (const std::vector<int>& blocks : cuts) {
    SCOPED_TRACE("blocks starting " + std::to_string(blocks[0]));
    std::vector<Signal> cut{left, right};
    Limiter limiter;
    limiter.init(kRate);
    run(limiter, cut, blocks);
    EXPECT_EQ(cut, whole);
    EXPECT_EQ(limiter.gain(), first.gain());
    EXPECT_EQ(limiter.peak, first.peak);
  }
}

// After a loud passage the gain rises smoothly back to exactly 1, sooner
// after a lone peak than after a long passage, and then the samples pass
// unchanged again.
TEST(LimiterTest, ReleaseReturnsToUnitySmoothly) {
  const double burstSeconds[] = {0.005, 0.1, 2.0};
  double withinOneDbAfter[3] = {};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE("burst of " + std::to_string(burstSeconds[b]) + " s");
    Limiter limiter;
    limiter.init(kRate);
    const Signal burst = sine(440.0, 4.0, burstSeconds[b]);  // +12 dBFS
    const Signal quiet = sine(440.0, 0.1, 5.0);
    const std::vector<double> g = gains(limiter, concat({burst, quiet}));
    double deepest = 1.0, largestRise = 0.0;
    size_t settled = g.size(), withinOneDb = g.size();
    for (size_t i = burst.size(); i < g.size(); ++i) {
      largestRise = fmax(largestRise, g[i] - g[i - 1]);
      if (g[i] >= 0.891 && withinOneDb == g.size()) withinOneDb = i;
      if (g[i] == 1.0 && settled == g.size()) settled = i;
    }
    for (double v : g) deepest = fmin(deepest, v);
    EXPECT_LT(deepest, 0.3);
    ASSERT_LT(settled, g.size()) << "never back at 1";
    // Not at once: still acting 20 ms after the burst.
    EXPECT_LT(g[burst.size() + static_cast<size_t>(0.02 * kRate)], 0.9);
    // No step up larger than 1/1000 of full gain (-60 dB) from one frame to the next.
    EXPECT_LT(largestRise, 1e-3);
    withinOneDbAfter[b] = (withinOneDb - burst.size()) / kRate;
    EXPECT_LT((settled - burst.size()) / kRate, 3.5);
    for (size_t i = settled; i < g.size(); ++i) ASSERT_EQ(g[i], 1.0) << "frame " << i;
  }
  EXPECT_LT(withinOneDbAfter[0], 0.3 * withinOneDbAfter[2]);
  EXPECT_LT(withinOneDbAfter[1], withinOneDbAfter[2]);
  // Once settled, bit for bit.
  Limiter limiter;
  limiter.init(kRate);
  std::vector<Signal> loud{sine(440.0, 4.0, 0.1)};
  run(limiter, loud);
  std::vector<Signal> silence{Signal(static_cast<size_t>(4.0 * kRate), 0.0f)};
  run(limiter, silence);
  ASSERT_TRUE(limiter.settled());
  const Signal chord = pluckedChord(0.4, 0.5);
  std::vector<Signal> after{chord};
  run(limiter, after);
  EXPECT_EQ(after[0], chord);
}

// A slow crescendo is shaped by the knee alone: it approaches the ceiling
// without reaching it, where the sudden onset of a pluck is held on it.
TEST(LimiterTest, TheKneeTakesASlowCrescendo) {
  Limiter limiter;
  limiter.init(kRate);
  Signal x = sine(220.0, 1.0, 3.0);
  for (size_t i = 0; i < x.size(); ++i) x[i] *= static_cast<float>(pow(10.0, (-20.0 + 32.0 * i / x.size()) / 20.0));
  std::vector<Signal> rising{x};
  run(limiter, rising);
  double peak = 0.0;
  for (float y : rising[0]) peak = fmax(peak, fabsf(y));
  EXPECT_LT(peak, limiter.ceiling);
  EXPECT_GT(peak, limiter.ceiling * 0.95);
  limiter.clear();
  std::vector<Signal> plucked{pluckedChord(4.0, 0.2)};
  run(limiter, plucked);
  peak = 0.0;
  for (float y : plucked[0]) peak = fmax(peak, fabsf(y));
  EXPECT_EQ(peak, limiter.ceiling);
}

// What it adds where it acts. A steady tone 6 and 12 dB over: harmonic
// distortion once the gain has settled. Six plucked tones at +6 dBFS: the
// energy above 10 kHz (the tones have none to speak of), against what
// clipping at the ceiling would put there.
TEST(LimiterTest, DistortionWhereItActs) {
  struct Tone {
    double hz, amplitude, worstThdDb;
  };
  const Tone tones[] = {{110.25, 2.0, -45.0}, {441.0, 2.0, -90.0}, {110.25, 4.0, -45.0}, {1102.5, 4.0, -65.0}};
  for (const Tone& t : tones) {
    Limiter limiter;
    limiter.init(kRate);
    std::vector<Signal> x{sine(t.hz, t.amplitude, 2.0)};
    run(limiter, x);
    const double d = decibels(sqrt(thd(x[0], static_cast<size_t>(kRate), static_cast<size_t>(kRate), t.hz)));
    printf("limiter: %.2f Hz at %+.0f dBFS: THD %.1f dB\n", t.hz, decibels(t.amplitude), d);
    EXPECT_LT(d, t.worstThdDb) << t.hz << " Hz at " << t.amplitude;
  }
  Limiter limiter;
  limiter.init(kRate);
  const Signal chord = pluckedChord(2.0, 2.0);
  std::vector<Signal> limited{chord};
  run(limiter, limited);
  Signal clipped = chord;
  for (float& s : clipped) s = fminf(fmaxf(s, -limiter.ceiling), limiter.ceiling);
  const double input = decibels(sqrt(energyAbove(chord, 10000.0)));
  const double ours = decibels(sqrt(energyAbove(limited[0], 10000.0)));
  const double clip = decibels(sqrt(energyAbove(clipped, 10000.0)));
  printf(
      "limiter: six plucked tones at +6 dBFS, energy above 10 kHz: input %.1f dB, limited %.1f dB, clipped %.1f dB\n",
      input, ours, clip);
  EXPECT_LT(ours, clip - 20.0);
  EXPECT_LT(ours, -75.0);
}

}  // namespace
