// The playing layer's own logic over stand-in objects that record what they
// are sent: voice allocation and stealing, sustain, note-off, stretches on
// the 64-frame grid, the note's frame, and bad port values.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "lv2/PortLayout.h"
#include "play/Player.h"

namespace {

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
  r.off(60);  // the stand-in falls silent at once with the bow lifted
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
  for (FakeObject* f : r.fakes) EXPECT_EQ(f->inlet[2], 0.0f);
  r.note(67);
  r.cc(120, 0);
  // All sound off: silent within the fade, which spares a click.
  const int fade = static_cast<int>(ceil(Player::kFadeSeconds * Rig::kRate));
  const std::vector<float>& out = r.block(fade + 64);
  for (int i = fade; i < fade + 64; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "frame " << i;
  for (int i = 1; i < fade; ++i) ASSERT_LE(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]);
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
  EXPECT_EQ(f.inlet[4], r.ports.inlet[4]);
  r.cc(1, 0);
  r.block(glide);
  EXPECT_EQ(f.inlet[4], 0.0f);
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

// Velocity scales a bowed~ note after the voice: 1 is 36 dB below 127.
TEST(PlayerNotes, VelocityCurve) {
  Rig r(Instrument::kBowed, 2);
  r.ports.clean = 0.0f;
  r.note(60, 127);
  EXPECT_EQ(r.block(64)[10], 0.5f);
  Rig q(Instrument::kBowed, 1);
  q.ports.clean = 0.0f;
  q.note(60, 1);
  EXPECT_NEAR(q.block(64)[10], 0.5 * pow(10.0, -36.0 / 20.0), 1e-6);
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
      for (const lv2ports::Port& port : l.ports) {
        if (port.role != lv2ports::Role::kInlet) continue;
        ASSERT_GE(f->inlet[port.index], static_cast<float>(port.lo)) << port.symbol << " from " << value;
        ASSERT_LE(f->inlet[port.index], static_cast<float>(port.hi)) << port.symbol << " from " << value;
      }
    }
  }
}

TEST(PlayerPorts, MandolinNoteOffLowersDamping) {
  Rig r(Instrument::kMandolin, 1);
  r.note(45);
  FakeObject& f = *r.fakes[0];
  EXPECT_EQ(f.inlet[2], r.ports.inlet[2]);
  EXPECT_EQ(f.inlet[0], r.ports.inlet[0] * play::velocityGain(100));
  r.off(45);
  // 110 Hz: 60 dB within 40 ms is a loop gain per period of 10^(-3 / 4.4).
  EXPECT_LT(f.inlet[2], 0.25f);
  EXPECT_GT(f.inlet[2], 0.15f);
}

}  // namespace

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
