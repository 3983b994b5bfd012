// The playing layer's own logic over stand-in objects that record what they
// are sent: voice allocation and stealing, sustain, note-off, stretches on
// the 64-frame grid, the note's frame, bad port values, and what the note
// mappings make of the ports (decay, excitation rate, bow ports around the
// calibrated setting, vibrato cents).
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "facts/InstrumentFacts.h"
#include "lv2/PortLayout.h"
#include "play/NoteTuning.h"
#include "play/Player.h"

namespace {

constexpr double kPi = 3.141592653589793;

using play::Instrument;
using play::Player;

// A stand-in object: keeps the numbers it is sent; outputs 0.5 while its
// `soundingInlet` is above 0 (bowed~'s bow velocity), or a single 1 at the
// first sample after a bang (mandolin~'s pluck).
struct FakeObject final : play::ObjectPort {
  float inlet[8] = {};
  int soundingInlet = -1;
  bool impulsePending = false;
  int64_t rendered = 0;
  int resets = 0;
  std::vector<std::pair<int64_t, int>>* stretches = nullptr;  // (start, length) of every render
  int watchedInlet = 0;
  std::vector<std::pair<int64_t, float>>* watched = nullptr;  // (start, that inlet) of every render
  float out[Player::kGrid] = {};

  void setInlet(int i, float v) override { inlet[i] = v; }
  void bang() override { impulsePending = true; }
  void message(const char*, int32_t) override {}
  void reset() override {
    for (float& x : inlet) x = 0.0f;
    impulsePending = false;
    ++resets;
  }
  void render(int n) override {
    if (stretches) stretches->push_back({rendered, n});
    if (watched) watched->push_back({rendered, inlet[watchedInlet]});
    for (int i = 0; i < n; ++i) out[i] = soundingInlet >= 0 && inlet[soundingInlet] > 0.0f ? 0.5f : 0.0f;
    if (impulsePending && n > 0) {
      out[0] = 1.0f;
      impulsePending = false;
    }
    rendered += n;
  }
  const float* outlet(int) const override { return out; }
  int maxFrames() const override { return Player::kGrid; }
};

struct Rig {
  static constexpr double kRate = 48000.0;
  std::vector<FakeObject*> fakes;
  play::PortValues ports;
  std::unique_ptr<Player> player;
  std::vector<float> left, right;

  explicit Rig(Instrument instrument, int voices = -1) {
    if (voices < 0) voices = Player::objectsFor(instrument);
    const char* stem = instrument == Instrument::kMandolin ? "mandolin"
                       : instrument == Instrument::kBowed  ? "bowed"
                                                           : "dripple";
    ports = lv2ports::defaults(lv2ports::layout(stem));
    std::vector<std::unique_ptr<play::ObjectPort>> objects;
    for (int v = 0; v < voices; ++v) {
      auto f = std::make_unique<FakeObject>();
      if (instrument == Instrument::kBowed) f->soundingInlet = 2;
      fakes.push_back(f.get());
      objects.push_back(std::move(f));
    }
    player = std::make_unique<Player>(instrument, kRate, std::move(objects), ports);
  }

  struct Event {
    int frame;
    std::vector<uint8_t> bytes;
  };
  // One block; returns the first channel.
  const std::vector<float>& block(int frames, const std::vector<Event>& events = {}) {
    left.assign(static_cast<size_t>(frames), -99.0f);
    right.assign(static_cast<size_t>(frames), -99.0f);
    float* out[2] = {left.data(), right.data()};
    player->beginBlock(ports, out, frames);
    for (const Event& e : events) player->midi(e.frame, e.bytes.data(), e.bytes.size());
    player->endBlock();
    return left;
  }
  // Renders until a released bow is off the string (it is lifted over
  // kLiftSeconds, on the grid).
  void lift() { block(static_cast<int>(Player::kLiftSeconds * kRate) + 2 * Player::kGrid); }
  void note(int note, int velocity = 100) { block(1, {{0, {0x90, uint8_t(note), uint8_t(velocity)}}}); }
  void off(int note) { block(1, {{0, {0x80, uint8_t(note), 0}}}); }
  void cc(int controller, int value) { block(1, {{0, {0xB0, uint8_t(controller), uint8_t(value)}}}); }
  int voiceOf(int note) const {
    for (int v = 0; v < player->voiceCount(); ++v) {
      if (player->voiceSounding(v) && !player->voiceFading(v) && player->voiceNote(v) == note) return v;
    }
    return -1;
  }
};

// Past the polyphony a released note gives way first, then the oldest held
// one, but never the lowest or the highest; the new note takes a spare
// voice while the old one fades out on its own.
TEST(PlayerVoices, StealingSparesTheOuterNotesAndFadesOnASpareVoice) {
  Rig r(Instrument::kBowed);
  ASSERT_EQ(r.player->polyphony(), Player::kDefaultVoices);
  for (int n = 60; n < 76; ++n) r.note(n);
  EXPECT_EQ(r.player->soundingVoices(), 16);
  const int v62 = r.voiceOf(62), v65 = r.voiceOf(65), v61 = r.voiceOf(61), v63 = r.voiceOf(63);
  r.off(65);
  r.off(62);
  struct Step {
    int note;
    int stolen;  // the voice that starts fading
  } steps[] = {{80, v62}, {81, v65}, {82, v61}, {83, v63}};
  for (const Step& s : steps) {
    r.note(s.note);
    EXPECT_TRUE(r.player->voiceFading(s.stolen)) << "note " << s.note;
    EXPECT_NE(r.voiceOf(s.note), s.stolen) << "the new note starts on a spare voice";
  }
  EXPECT_GE(r.voiceOf(60), 0) << "the lowest note is spared, though the oldest";
  r.block(static_cast<int>(Player::kFadeSeconds * Rig::kRate) + 64);
  EXPECT_EQ(r.player->soundingVoices(), 16) << "the faded voices are free again";
}

// The stolen note fades out in equal steps while the new one sounds at once.
TEST(PlayerVoices, StolenNoteFadesOut) {
  Rig r(Instrument::kBowed, 1 + Player::kSpareVoices);
  r.ports.clean = 0.0f;
  r.note(60, 127);
  r.block(256);
  const int fade = static_cast<int>(ceil(Player::kFadeSeconds * Rig::kRate));
  r.block(1, {{0, {0x90, 62, 127}}});
  const std::vector<float>& out = r.block(fade + 64);
  // The stand-in plays 0.5 per sounding voice: the old one falls from 0.5 to 0.
  for (int i = 0; i < fade + 64; ++i) {
    const double old = i + 2 >= fade ? 0.0 : 0.5 * (1.0 - (i + 2.0) / fade);
    ASSERT_NEAR(out[static_cast<size_t>(i)], 0.5 + old, 1e-4) << "frame " << i;
  }
}

// Every note starts on a voice reset to a new instance's state.
TEST(PlayerVoices, EveryNoteStartsOnAResetVoice) {
  Rig r(Instrument::kMandolin, 1 + Player::kSpareVoices);
  int before = 0;
  for (const FakeObject* f : r.fakes) before += f->resets;
  for (int n : {60, 62, 60, 64}) {
    r.note(n);
    r.off(n);
    r.block(64);
  }
  int after = 0;
  for (const FakeObject* f : r.fakes) after += f->resets;
  EXPECT_EQ(after - before, 4);
}

// A key struck again while it sounds: the older note fades (no stacking),
// and its note-off, when it comes, leaves the newer one sounding.
TEST(PlayerVoices, SameKeyAgainRetiresTheOlderNote) {
  Rig r(Instrument::kBowed);
  r.note(60);
  const int first = r.voiceOf(60);
  r.note(60);
  const int second = r.voiceOf(60);
  EXPECT_NE(first, second);
  EXPECT_TRUE(r.player->voiceFading(first));
  r.off(60);  // the first note's note-off
  EXPECT_GT(r.fakes[second]->inlet[2], 0.0f) << "the newer note keeps its bow";
  r.off(60);
  r.lift();
  EXPECT_EQ(r.fakes[second]->inlet[2], 0.0f) << "its own note-off releases it";
  // Struck eight times with the pedal down: one note sounds, not eight.
  r.cc(64, 127);
  for (int k = 0; k < 8; ++k) {
    r.note(67);
    r.off(67);
  }
  r.block(static_cast<int>(Player::kFadeSeconds * Rig::kRate) + 64);
  int sounding = 0;
  for (int v = 0; v < r.player->voiceCount(); ++v) {
    sounding += r.player->voiceSounding(v) && !r.player->voiceFading(v) && r.player->voiceNote(v) == 67;
  }
  EXPECT_EQ(sounding, 1);
}

TEST(PlayerVoices, ReleasedVoiceIsFreedWhenQuietAndThenCostsNothing) {
  Rig r(Instrument::kBowed, 2 + Player::kSpareVoices);
  r.note(60);
  r.note(62);
  const int v = r.voiceOf(60);
  r.off(60);  // the stand-in falls silent once the bow is lifted
  r.lift();
  r.block(static_cast<int>(Rig::kRate * 0.09));
  EXPECT_TRUE(r.player->voiceSounding(v)) << "freed before 100 ms of quiet";
  r.block(static_cast<int>(Rig::kRate * 0.02));
  EXPECT_FALSE(r.player->voiceSounding(v));
  const int64_t rendered = r.fakes[v]->rendered;
  r.block(4096);
  EXPECT_EQ(r.fakes[v]->rendered, rendered) << "a free voice is not computed";
  // A free voice is taken before a released one that still rings.
  r.off(62);
  r.note(64);
  EXPECT_EQ(r.voiceOf(64), v);
}

TEST(PlayerVoices, SustainHoldsNoteOffsUntilThePedalLifts) {
  Rig r(Instrument::kBowed, 4);
  r.ports.clean = 0.0f;
  r.cc(64, 127);
  r.note(60);
  r.off(60);
  const int v = r.voiceOf(60);
  r.block(static_cast<int>(Rig::kRate * 0.5));
  ASSERT_TRUE(r.player->voiceSounding(v));
  EXPECT_GT(r.fakes[v]->inlet[2], 0.0f) << "the bow stays on the string";
  EXPECT_GT(r.block(64)[63], 0.0f);
  r.cc(64, 0);
  r.lift();
  EXPECT_EQ(r.fakes[v]->inlet[2], 0.0f);
  // A note held through the pedal's release keeps sounding.
  r.cc(64, 127);
  r.note(62);
  r.cc(64, 0);
  EXPECT_GT(r.fakes[r.voiceOf(62)]->inlet[2], 0.0f);
}

TEST(PlayerVoices, AllNotesOffAndAllSoundOff) {
  Rig r(Instrument::kBowed);
  r.ports.clean = 0.0f;
  r.note(60);
  r.note(64);
  r.cc(123, 0);
  r.lift();
  for (FakeObject* f : r.fakes) EXPECT_EQ(f->inlet[2], 0.0f);
  r.note(67, 127);  // its tone as the stand-in plays it: a step that stays
  r.cc(120, 0);
  // All sound off: silent within the fade, which spares a click.
  const int fade = static_cast<int>(ceil(Player::kFadeSeconds * Rig::kRate));
  const std::vector<float>& out = r.block(fade + 64);
  for (int i = fade; i < fade + 64; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "frame " << i;
  for (int i = 1; i < fade; ++i) ASSERT_LE(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]);
  // Through the clean output too: the DC filter's tail (of the stand-in's
  // 0.5 offset fading out) ends with the fade's grid cell.
  Rig c(Instrument::kBowed);
  c.note(60);
  c.block(4096);
  c.cc(120, 0);
  const std::vector<float>& clean = c.block(fade + 192);
  for (int i = fade + 128; i < fade + 192; ++i) ASSERT_EQ(clean[static_cast<size_t>(i)], 0.0f) << "frame " << i;
}

// All sound off in the middle of a block: the tails end at the end of the
// grid cell in which the fades end, so the samples after it are the same
// whatever blocks the host cuts (it used to end them with the stretch, and
// above 96 kHz the upsampler's ring then restarted the DC filter's tail).
TEST(PlayerVoices, AllSoundOffEndsTheSameInAnyBlocks) {
  for (double rate : {48000.0, 192000.0}) {
    const auto render = [rate](const std::vector<int>& pattern) {
      std::vector<std::unique_ptr<play::ObjectPort>> objects;
      for (int v = 0; v < Player::objectsFor(Instrument::kBowed); ++v) {
        auto f = std::make_unique<FakeObject>();
        f->soundingInlet = 2;
        objects.push_back(std::move(f));
      }
      play::PortValues ports = lv2ports::defaults(lv2ports::layout("bowed"));
      Player p(Instrument::kBowed, rate, std::move(objects), ports);
      const int total = 24000, off = 9001;
      std::vector<float> l(total), r(total);
      const uint8_t on[3] = {0x90, 60, 100}, silence[3] = {0xB0, 120, 0};
      for (int at = 0, b = 0; at < total; at += pattern[b++ % pattern.size()]) {
        const int n = std::min(pattern[b % pattern.size()], total - at);
        float* out[2] = {l.data() + at, r.data() + at};
        p.beginBlock(ports, out, n);
        if (at == 0) p.midi(0, on, 3);
        if (at <= off && off < at + n) p.midi(off - at, silence, 3);
        p.endBlock();
      }
      return l;
    };
    const std::vector<float> grid = render({64});
    const std::vector<float> cut = render({1, 37, 4096, 5});
    for (size_t i = 0; i < grid.size(); ++i) ASSERT_EQ(grid[i], cut[i]) << rate << " Hz, frame " << i;
    const int divisor = Player::rateDivisor(rate);
    const int fadeEnd = 9001 / divisor + static_cast<int>(ceil(Player::kFadeSeconds * rate / divisor));
    const size_t silent = static_cast<size_t>((fadeEnd / Player::kGrid + 1) * Player::kGrid * divisor);
    for (size_t i = silent; i < grid.size(); ++i) ASSERT_EQ(grid[i], 0.0f) << rate << " Hz, frame " << i;
  }
}

// A note-on at frame k of any block sounds from frame k: the stand-in's
// impulse lands exactly there, whatever the block and the grid.
TEST(PlayerTiming, NoteSoundsFromItsFrame) {
  for (int frames : {1, 37, 64, 100, 4096}) {
    for (int k : {0, frames / 2, frames - 1}) {
      Rig r(Instrument::kMandolin);
      r.ports.clean = 0.0f;
      r.block(frames * 3);
      const std::vector<float>& out = r.block(frames, {{k, {0x90, 60, 127}}});
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(out[i], i == k ? 1.0f : 0.0f) << "block " << frames << ", note at " << k << ", frame " << i;
      }
    }
  }
}

// At twice or four times 44.1 or 48 kHz the voices play at 44.1 or 48 kHz
// and the mix is raised to the session's rate: a voice computes a half or a
// quarter of the frames, and a note at any host frame sounds from the first
// voice frame at or after it, the upsampling's delay later.
TEST(PlayerTiming, VoicesAtTheirOwnRateInAFasterSession) {
  const struct {
    double rate;
    int divisor;
  } cases[] = {{44100.0, 1},  {48000.0, 1},  {88200.0, 2}, {96000.0, 2}, {176400.0, 4},
               {192000.0, 4}, {384000.0, 8}, {64000.0, 1}, {100000.0, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(Player::rateDivisor(c.rate), c.divisor) << c.rate;
  }
  for (int k : {0, 1, 3, 130}) {
    std::vector<std::unique_ptr<play::ObjectPort>> objects;
    auto fake = std::make_unique<FakeObject>();
    FakeObject& f = *fake;
    objects.push_back(std::move(fake));
    play::PortValues ports = lv2ports::defaults(lv2ports::layout("mandolin"));
    ports.clean = 0.0f;
    Player p(Instrument::kMandolin, 192000.0, std::move(objects), ports);
    std::vector<float> l(4096), r(4096);
    float* out[2] = {l.data(), r.data()};
    const uint8_t on[3] = {0x90, 60, 127};
    p.beginBlock(ports, out, 4096);
    p.midi(k, on, 3);
    p.endBlock();
    EXPECT_EQ(f.rendered, 1024 - (k + 3) / 4) << "the voice computes a quarter of the frames from its note";
    // The impulse comes out at its voice frame's first host frame, delayed;
    // the frames a voice frame apart from it are the voice's other samples,
    // 0; the ones between, the interpolation's ringing.
    const int start = (k + 3) / 4 * 4, at = start + p.latency();
    for (int i = 0; i < start; ++i) ASSERT_EQ(l[static_cast<size_t>(i)], 0.0f) << "note at " << k << ", frame " << i;
    ASSERT_EQ(l[static_cast<size_t>(at)], 1.0f) << "note at " << k;
    for (int j = -start / 4; j < 50; ++j) {
      if (j != 0) {
        ASSERT_EQ(l[static_cast<size_t>(at + 4 * j)], 0.0f) << "note at " << k << ", voice frame " << j;
      }
    }
  }
}

// The upsampler keeps the input's samples in place (delayed) and fills in
// between them what a band-limited signal holds there.
TEST(PlayerTiming, UpsamplerInterpolatesABandLimitedSignal) {
  for (int factor : {2, 4, 8}) {
    play::Upsampler u;
    u.init(factor);
    const double hz = 7000.0, rate = 48000.0;
    std::vector<float> in(64 * 40), out(in.size() * static_cast<size_t>(factor));
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * sin(2.0 * kPi * hz * i / rate));
    for (size_t at = 0; at < in.size(); at += 64) u.process(in.data() + at, 64, out.data() + at * factor);
    double worst = 0.0;
    for (size_t j = 2000; j < out.size() - 100; ++j) {
      const double t = (static_cast<double>(j) - u.latency()) / (rate * factor);
      worst = std::max(worst, fabs(out[j] - 0.5 * sin(2.0 * kPi * hz * t)));
    }
    EXPECT_LT(worst, 1e-4) << "by " << factor;
    EXPECT_EQ(out[static_cast<size_t>(640 * factor + u.latency())], in[640]) << "by " << factor;
  }
}

// Objects are run in stretches that never cross a multiple of 64 frames
// since activation, and that end at every event.
TEST(PlayerTiming, StretchesStayOnTheGrid) {
  Rig r(Instrument::kBowed, 2);
  std::vector<std::pair<int64_t, int>> stretches;
  r.fakes[0]->stretches = &stretches;
  r.note(60);  // one frame
  for (int b = 0; b < 20; ++b) r.block(37, {{b % 37, {0xE0, uint8_t(b), 64}}});
  ASSERT_FALSE(stretches.empty());
  for (auto [start, n] : stretches) {
    const int64_t absolute = start + 0;  // the voice started at frame 0
    ASSERT_GT(n, 0);
    ASSERT_LE(n, Player::kGrid);
    EXPECT_EQ(absolute / Player::kGrid, (absolute + n - 1) / Player::kGrid) << "stretch at " << start;
  }
}

TEST(PlayerNotes, FrequencyBendAndWheel) {
  Rig r(Instrument::kBowed, 2);
  r.ports.tuning = 0.0f;
  r.note(57);
  FakeObject& f = *r.fakes[r.voiceOf(57)];
  EXPECT_FLOAT_EQ(f.inlet[5], 220.0f);
  EXPECT_EQ(f.inlet[1], r.ports.inlet[1]) << "tuning off: the bow position port plays";
  // Bend and wheel glide there over some 10 ms, on the grid.
  const int glide = static_cast<int>(Rig::kRate * 0.2);
  r.block(1, {{0, {0xE0, 0x7F, 0x7F}}});
  EXPECT_LT(f.inlet[5], 221.0f) << "no step";
  r.block(glide);
  EXPECT_NEAR(f.inlet[5], 220.0 * pow(2.0, 2.0 / 12.0 * 8191.0 / 8192.0), 1e-3);
  r.block(1, {{0, {0xE0, 0x00, 0x00}}});
  r.block(glide);
  EXPECT_NEAR(f.inlet[5], 220.0 * pow(2.0, -2.0 / 12.0), 1e-3);
  EXPECT_EQ(f.inlet[4], 0.0f) << "vibrato off with the wheel at rest";
  r.cc(1, 127);
  r.block(glide);
  EXPECT_EQ(f.inlet[4], static_cast<float>(play::vibratoDepthFor(r.ports.inlet[4])));
  r.cc(1, 0);
  r.block(glide);
  EXPECT_EQ(f.inlet[4], 0.0f);
}

// The vibrato depth port is in cents of frequency, reached at full wheel:
// the object's depth stretches its loop delay by 1 + depth, which sounds
// that many cents flat.
TEST(PlayerNotes, VibratoDepthInCents) {
  struct Case {
    float cents;
    int wheel;
    double depth;  // 2^(cents x wheel / 1200) - 1
  };
  const Case cases[] = {{0.0f, 127, 0.0},
                        {100.0f, 127, 0.0594630943592953},
                        {100.0f, 0, 0.0},
                        {20.0f, 127, 0.0116194403019225},
                        {50.0f, 127, 0.0293022366434920}};
  for (const Case& c : cases) {
    Rig r(Instrument::kBowed, 1);
    r.ports.inlet[4] = c.cents;
    r.note(60);
    r.cc(1, c.wheel);
    r.block(8192);  // the wheel's move glides under the note
    EXPECT_NEAR(r.fakes[0]->inlet[4], c.depth, 1e-7) << c.cents << " cents, wheel " << c.wheel;
  }
  Rig r(Instrument::kBowed, 1);
  r.ports.inlet[4] = 60.0f;
  r.note(60);
  r.cc(1, 64);  // half the wheel, half the cents
  r.block(8192);
  EXPECT_NEAR(r.fakes[0]->inlet[4], exp2(60.0 * 64.0 / 127.0 / 1200.0) - 1.0, 1e-7);
}

// With tuning on, bow position and velocity play each note's calibrated
// setting: as calibrated at the ports' defaults, and at the ends of the
// ports' ranges the calibrated values times the factors the facts give
// (the range measured to keep every note in tune); with tuning off, as set.
TEST(PlayerNotes, BowPortsMoveTheCalibratedSetting) {
  const facts::Instrument& f = facts::byStem("bowed");
  const facts::Control& position = f.control("bow_position");
  const facts::Control& velocity = f.control("bow_velocity");
  for (int note : {40, 64, 88}) {
    const play::BowedSetting s = play::bowedSetting(note, Rig::kRate);
    struct Case {
      double position, velocity;      // the ports
      double positionBy, velocityBy;  // the factors on the calibrated setting
    };
    const Case cases[] = {
        {position.value, velocity.value, 1.0, 1.0},
        {position.lo, velocity.lo, position.tunedLo, velocity.tunedLo},
        {position.hi, velocity.hi, position.tunedHi, velocity.tunedHi},
        {(position.value + position.hi) / 2, (velocity.lo + velocity.value) / 2, (1.0 + position.tunedHi) / 2,
         (velocity.tunedLo + 1.0) / 2},
        {-5.0, 7.0, position.tunedLo, velocity.tunedHi},  // beyond the ranges: their ends
    };
    for (const Case& c : cases) {
      Rig r(Instrument::kBowed, 1);
      r.ports.inlet[1] = static_cast<float>(c.position);
      r.ports.inlet[2] = static_cast<float>(c.velocity);
      r.note(note);
      SCOPED_TRACE(testing::Message() << "note " << note << ", ports " << c.position << ", " << c.velocity);
      // The note starts on its calibrated bow and moves once it has settled.
      EXPECT_EQ(r.fakes[0]->inlet[1], s.bowPosition);
      EXPECT_EQ(r.fakes[0]->inlet[2], s.bowVelocity);
      r.block(static_cast<int>(Rig::kRate * (Player::kSettleSeconds + Player::kGlideSeconds)) + 4 * Player::kGrid);
      EXPECT_NEAR(r.fakes[0]->inlet[1], s.bowPosition * c.positionBy, 1e-6);
      EXPECT_NEAR(r.fakes[0]->inlet[2], std::min(1.0, s.bowVelocity * c.velocityBy), 1e-6);
    }
  }
  Rig r(Instrument::kBowed, 1);
  r.ports.tuning = 0.0f;
  r.ports.inlet[1] = 0.6f;
  r.ports.inlet[2] = 0.05f;
  r.note(64);
  EXPECT_EQ(r.fakes[0]->inlet[1], 0.6f);
  EXPECT_EQ(r.fakes[0]->inlet[2], 0.05f);
}

// mandolin~'s decay port (seconds) sets each note's damping so that its
// fundamental falls 60 dB in that time: per trip around its loop (the
// period the frequency inlet asks for plus one sample) the gain, damping
// plus 5e-6 per hertz of the inlet, times the loop filter's cos(pi f / sr),
// is 10^(-3 / (f T)). The excitation rate port plays the pluck table at its
// own speed: the inlet gets it times 44100 / sr.
TEST(PlayerNotes, MandolinDecayAndExcitationRate) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (int note : {40, 62, 84}) {
      for (float decay : {0.5f, 2.0f, 8.0f}) {
        std::vector<std::unique_ptr<play::ObjectPort>> objects;
        auto fake = std::make_unique<FakeObject>();
        FakeObject& f = *fake;
        objects.push_back(std::move(fake));
        play::PortValues ports = lv2ports::defaults(lv2ports::layout("mandolin"));
        ports.inlet[2] = decay;
        ports.inlet[4] = 1.5f;
        Player p(Instrument::kMandolin, rate, std::move(objects), ports);
        float l[1], rr[1];
        float* out[2] = {l, rr};
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(note), 127};
        p.beginBlock(ports, out, 1);
        p.midi(0, on, 3);
        p.endBlock();
        SCOPED_TRACE(testing::Message() << rate << " Hz, note " << note << ", decay " << decay);
        // The voices play at 48 kHz in a 96 kHz session.
        const double voice = Player::voiceRate(rate);
        const double inletHz = f.inlet[5];
        const double sounding = voice / (voice / inletHz + 1.0);
        EXPECT_NEAR(sounding, play::equalTemperedHz(note), play::equalTemperedHz(note) * 2e-3);
        const double loopGain = std::min(0.99999, f.inlet[2] + inletHz * 5e-6) * cos(kPi * sounding / voice);
        const double seconds = -3.0 / (sounding * log10(loopGain));
        const double longest = play::mandolinLongestDecay(inletHz, voice);
        EXPECT_NEAR(seconds, std::min<double>(decay, longest), decay * 1e-3) << "damping " << f.inlet[2];
        EXPECT_FLOAT_EQ(f.inlet[4], static_cast<float>(1.5 * 44100.0 / voice));
      }
    }
  }
}

// The top notes ask the frequency inlet for more than the facts table's
// 2 kHz (mandolin~ MIDI 96 sounds 2093 Hz from an inlet above it); only a
// quarter of the sample rate bounds it.
TEST(PlayerNotes, TopNotesPassTheUsefulRange) {
  Rig r(Instrument::kMandolin, 1);
  r.note(96);
  EXPECT_GT(r.fakes[0]->inlet[5], 2093.0f);
  r.ports.inlet[5] = 2000.0f;  // A4 at 2 kHz: note 127 would be 55 kHz
  r.ports.tuning = 0.0f;
  r.off(96);
  r.note(127);
  EXPECT_EQ(r.fakes[0]->inlet[5], static_cast<float>(Rig::kRate / 4));
}

// Velocity scales a bowed~ note after the voice: 1 is 36 dB below 127 (the
// stand-in's steady 0.5, once the tone shelf's answer to its first step
// has died away: the shelf passes a constant as it is).
TEST(PlayerNotes, VelocityCurve) {
  for (int velocity : {127, 64, 1}) {
    Rig r(Instrument::kBowed, 1);
    r.ports.clean = 0.0f;
    r.note(60, velocity);
    r.block(4096);
    EXPECT_NEAR(r.block(64)[10], 0.5 * pow(10.0, -36.0 / 20.0 * (127 - velocity) / 126.0), 1e-6) << velocity;
  }
}

// A bowed note's velocity sets its tone after the voice: a harder stroke
// brighter. The stand-in's step at the note-on (all its partials at once)
// comes through sharper the higher the velocity, as it is at 127 and
// rounder below; every velocity settles on its steady level. A plucked
// note keeps its samples.
TEST(PlayerNotes, VelocitySetsTheBowedTone) {
  double last = 0.0;
  for (int velocity : {1, 30, 60, 90, 100, 110, 127}) {
    Rig r(Instrument::kBowed, 1);
    r.ports.clean = 0.0f;
    r.note(60, velocity);
    const double steady = 0.5 * play::velocityGain(velocity);
    const double first = r.block(64)[0] / steady;
    SCOPED_TRACE(testing::Message() << "velocity " << velocity);
    EXPECT_GT(first, last);
    EXPECT_EQ(first == 1.0, velocity == 127);
    EXPECT_LE(first, 1.0);
    r.block(4096);
    EXPECT_NEAR(r.block(64)[10] / steady, 1.0, 1e-5);
    last = first;
  }
  Rig m(Instrument::kMandolin, 1);
  m.ports.clean = 0.0f;
  m.block(1, {{0, {0x90, 60, 30}}});
  const std::vector<float>& out = m.block(64);
  EXPECT_EQ(out[0], 0.0f);  // the pluck's single 1 went out in the note-on's frame
  EXPECT_EQ(out[1], 0.0f);
}

TEST(PlayerPorts, BadValuesArriveInRange) {
  Rig r(Instrument::kMandolin, 2);
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
  const lv2ports::Layout l = lv2ports::layout("mandolin");
  for (float value : bad) {
    play::PortValues p = r.ports;
    for (float& v : p.inlet) v = value;
    p.gainDb = value;
    p.number = value;
    p.tuning = p.clean = value;
    std::swap(r.ports, p);
    r.note(60);
    const std::vector<float>& out = r.block(256);
    std::swap(r.ports, p);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    for (const FakeObject* f : r.fakes) {
      if (f->rendered == 0) continue;  // never given a note
      // Each inlet within the object's useful range (the frequency inlet
      // only up to a quarter of the rate: the top notes ask for more).
      for (const lv2ports::Port& port : l.ports) {
        if (port.role != lv2ports::Role::kInlet) continue;
        const facts::Inlet& inlet = facts::byStem("mandolin").inlets[port.index];
        ASSERT_GE(f->inlet[port.index], static_cast<float>(inlet.lo)) << port.symbol << " from " << value;
        ASSERT_LE(f->inlet[port.index], static_cast<float>(port.symbol == "frequency" ? Rig::kRate / 4 : inlet.hi))
            << port.symbol << " from " << value;
      }
    }
  }
}

// The facts' gain control spans the range the player takes.
// The output's own ports leave the notes alone: moved while a bow port
// glides, they do not start its glide over (a bowed string on another path
// takes another course, and a width move then changed the notes).
TEST(PlayerPorts, OutputPortsLeaveTheVoicesGlides) {
  const struct {
    const char* port;
    void (*move)(play::PortValues&);
  } cases[] = {{"gain", [](play::PortValues& p) { p.gainDb = -6.0f; }},
               {"width", [](play::PortValues& p) { p.width = 0.5f; }},
               {"clean", [](play::PortValues& p) { p.clean = 0.0f; }},
               {"tremolo", [](play::PortValues& p) { p.tremoloHz = 5.0f; }}};
  for (const auto& c : cases) {
    Rig still(Instrument::kBowed), moved(Instrument::kBowed);
    for (Rig* r : {&still, &moved}) {
      r->note(60);
      r->block(4096);
      r->ports.inlet[2] = 0.9f;  // the bow velocity, gliding from here
      r->block(2 * Player::kGrid);
    }
    c.move(moved.ports);
    const int v = still.voiceOf(60);
    ASSERT_GE(v, 0);
    for (int cell = 0; cell < 16; ++cell) {
      still.block(Player::kGrid);
      moved.block(Player::kGrid);
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(still.fakes[v]->inlet[i], moved.fakes[v]->inlet[i]) << c.port << ", inlet " << i << ", cell " << cell;
      }
    }
  }
}

// A port moved under a note glides to its new value in steps kGlideStep
// frames apart: an object takes one value an inlet a vector, and a
// string's detune moved a grid cell at a time clicked at every cell.
TEST(PlayerPorts, InletsGlideInStepsShorterThanACell) {
  Rig r(Instrument::kMandolin, 1);
  const int detune = facts::byStem("mandolin").inlet("detune");
  ASSERT_GE(detune, 0);
  std::vector<std::pair<int64_t, float>> seen;
  r.fakes[0]->watchedInlet = detune;
  r.fakes[0]->watched = &seen;
  r.note(60);
  r.block(1000);
  const float from = r.fakes[0]->inlet[detune];
  r.ports.inlet[detune] = 0.9f;
  r.block(2000);
  const float to = r.fakes[0]->inlet[detune];
  ASSERT_NE(from, to);
  const int steps = static_cast<int>(ceil(Player::kGlideSeconds * Rig::kRate / Player::kGlideStep));
  std::vector<int64_t> changes;
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].second == seen[i - 1].second) continue;
    changes.push_back(seen[i].first);
    EXPECT_LE(fabs(seen[i].second - seen[i - 1].second), 1.01 * fabs(to - from) / steps) << "at " << seen[i].first;
  }
  ASSERT_EQ(static_cast<int>(changes.size()), steps);
  for (size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], Player::kGlideStep);
}

TEST(PlayerPorts, GainRangeIsThePlayers) {
  for (const facts::Instrument& f : facts::all()) {
    const facts::Control& gain = f.control("gain");
    EXPECT_EQ(gain.lo, Player::kLowestGainDb) << f.object;
    EXPECT_EQ(gain.hi, Player::kHighestGainDb) << f.object;
  }
}

TEST(PlayerPorts, MandolinNoteOffLowersDamping) {
  Rig r(Instrument::kMandolin, 1);
  r.note(45);
  FakeObject& f = *r.fakes[0];
  EXPECT_EQ(f.inlet[2], static_cast<float>(play::mandolinDamping(r.ports.inlet[2], f.inlet[5], Rig::kRate)));
  EXPECT_EQ(f.inlet[0], r.ports.inlet[0] * play::velocityGain(100));
  r.off(45);
  // 110 Hz: 60 dB within 40 ms is a loop gain per period of 10^(-3 / 4.4).
  EXPECT_LT(f.inlet[2], 0.25f);
  EXPECT_GT(f.inlet[2], 0.15f);
}

// A tuning set on the player: a note sounds at its key's pitch in it (the
// A4 port moving the whole table), a key it leaves out takes no voice, and
// a sounding note keeps the pitch it started with.
TEST(PlayerNotes, TuningPlaysEachKeysPitchAndSkipsUnmappedKeys) {
  Rig r(Instrument::kBowed, 2 + Player::kSpareVoices);
  r.ports.tuning = 0.0f;  // the note's frequency reaches the inlet as it is
  play::ScaleFile edo;
  for (int k = 1; k <= 19; ++k) edo.cents.push_back(1200.0 * k / 19);
  play::KeyboardMap evenKeys;  // every other key from 60, one degree each
  evenKeys.size = 2;
  evenKeys.octaveDegree = 1;
  evenKeys.degrees = {0, -1};
  evenKeys.reference = 70;
  play::Scale tuning;
  std::string error;
  ASSERT_TRUE(play::Scale::build(&edo, &evenKeys, tuning, error)) << error;
  r.player->setScale(tuning);
  r.note(72);
  ASSERT_GE(r.voiceOf(72), 0);
  EXPECT_NEAR(r.fakes[r.voiceOf(72)]->inlet[5], 440.0 * pow(2.0, 1.0 / 19.0), 1e-3);
  r.note(73);
  EXPECT_EQ(r.voiceOf(73), -1);
  EXPECT_EQ(r.player->soundingVoices(), 1) << "an unmapped key takes no voice";
  r.off(72);
  r.ports.inlet[5] = 220.0f;
  r.player->setScale(play::Scale());
  r.note(74);
  EXPECT_NEAR(r.fakes[r.voiceOf(74)]->inlet[5], 220.0 * pow(2.0, 5.0 / 12.0), 1e-3);
}

// A bowed note between the calibrated ones (here every note, A4 at 432 Hz)
// starts on the nearest calibrated note's own frequency, where its regime
// is known to form, then slides to its pitch along that regime.
TEST(PlayerNotes, BowedNoteBetweenCalibratedOnesStartsOnOne) {
  Rig r(Instrument::kBowed, 1 + Player::kSpareVoices);
  r.ports.inlet[5] = 432.0f;
  r.note(69);
  const FakeObject& f = *r.fakes[static_cast<size_t>(r.voiceOf(69))];
  EXPECT_FLOAT_EQ(f.inlet[5], play::bowedSetting(69.0, Rig::kRate).frequency);
  r.block(static_cast<int>(Rig::kRate * (Player::kSettleSeconds + Player::kGlideSeconds)) + 4 * Player::kGrid);
  const double pitch = 69.0 + 12.0 * log2(432.0 / 440.0);
  EXPECT_FLOAT_EQ(f.inlet[5], play::bowedBentSetting(69.0, pitch, Rig::kRate).frequency);
}

// MPE: after the Configuration Message (a lower zone of 15) each member
// channel's bend, pressure and CC 74 reach only its own note; the
// manager's bend reaches them all; RPN 0 on a member sets the zone's
// range. Without a zone every channel plays as one.
TEST(PlayerNotes, MpeMemberChannelsArePerNote) {
  Rig r(Instrument::kBowed, 6);
  r.ports.tuning = 0.0f;
  const auto on = [&](int ch, int note) { r.block(1, {{0, {uint8_t(0x90 | ch), uint8_t(note), 100}}}); };
  const auto cc = [&](int ch, int c, int v) { r.block(1, {{0, {uint8_t(0xB0 | ch), uint8_t(c), uint8_t(v)}}}); };
  const auto state = [&](int note) { return r.player->voiceState(r.voiceOf(note)); };
  on(1, 57);
  on(2, 64);
  r.block(1, {{0, {0xE2, 0x7F, 0x7F}}});  // bend on channel 3, no zone yet: every note
  EXPECT_NEAR(state(57).bend, 2.0, 1e-3);
  EXPECT_NEAR(state(64).bend, 2.0, 1e-3);
  for (auto [c, v] : {std::pair{101, 0}, {100, 6}, {6, 15}, {38, 0}}) cc(0, c, v);
  EXPECT_EQ(r.player->lowerZoneMembers(), 15);
  EXPECT_EQ(state(57).bend, 0.0) << "the zone starts at rest";
  r.block(1, {{0, {0xE1, 0x00, 0x60}}});  // channel 2: +0.5 of 48 semitones
  r.block(1, {{0, {0xD2, 127}}});         // pressure on channel 3
  cc(2, 74, 127);
  EXPECT_NEAR(state(57).bend, 24.0, 1e-9);
  EXPECT_EQ(state(64).bend, 0.0);
  EXPECT_EQ(state(57).pressure, 0.0f);
  EXPECT_EQ(state(64).pressure, 1.0f);
  EXPECT_EQ(state(57).timbre, 0.0f);
  EXPECT_EQ(state(64).timbre, 1.0f);
  r.block(1, {{0, {0xE0, 0x7F, 0x7F}}});  // the manager's bend: 2 semitones on both
  EXPECT_NEAR(state(57).bend, 24.0 + 2.0 * 8191 / 8192, 1e-9);
  EXPECT_NEAR(state(64).bend, 2.0 * 8191 / 8192, 1e-9);
  for (auto [c, v] : {std::pair{101, 0}, {100, 0}, {6, 12}, {38, 0}}) cc(3, c, v);  // RPN 0 on a member
  EXPECT_NEAR(state(57).bend, 6.0 + 2.0 * 8191 / 8192, 1e-9);
  r.block(1, {{0, {0xA1, 57, 64}}});  // poly pressure on channel 2's key
  EXPECT_NEAR(state(57).pressure, 64.0 / 127.0, 1e-6);
  EXPECT_EQ(state(64).pressure, 1.0f);
  for (auto [c, v] : {std::pair{101, 0}, {100, 6}, {6, 0}, {38, 0}}) cc(0, c, v);
  EXPECT_EQ(r.player->lowerZoneMembers(), 0);
}

// Tremolo re-plucks a held mandolin~ note on its own voice, without a
// reset, at the rate within its variation; a released note is left alone.
TEST(PlayerNotes, MandolinTremoloReplucksHeldNotes) {
  Rig r(Instrument::kMandolin, 6);
  r.ports.tremoloHz = 8.0f;
  r.note(60);
  FakeObject& f = *r.fakes[r.voiceOf(60)];
  const int resets = f.resets;
  int strokes = 0;
  for (int b = 0; b < 48; ++b) {  // one second in blocks of 1000
    r.block(1000);
    for (float s : r.left) strokes += s > 0.1f;
  }
  EXPECT_GE(strokes, 7);
  EXPECT_LE(strokes, 9);
  EXPECT_EQ(f.resets, resets) << "the same voice, not reset";
  r.off(60);
  strokes = 0;
  for (int b = 0; b < 24; ++b) {
    r.block(1000);
    for (float s : r.left) strokes += s > 0.1f;
  }
  EXPECT_EQ(strokes, 0);
}

}  // namespace
