// The playing layer over one instrument's instances in the LV2 adapter,
// in one process: the Player's sounding voices rendered together (each
// stretch's voices in one call of the object's group form) against the
// same voices rendered one by one. The object's sources and
// lv2/ObjectHost.cpp are built into this program, as the plug-in builds
// them; GROUPED_INSTRUMENT names the instrument (one program each, as a
// process holds one plug-in's class).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lv2/ObjectHost.h"
#include "lv2/PortLayout.h"
#include "play/Player.h"

namespace {

using play::Instrument;
using play::Player;

#define GROUPED_STEM_TEXT(x) #x
#define GROUPED_STEM(x) GROUPED_STEM_TEXT(x)
const char* const kStem = GROUPED_STEM(GROUPED_INSTRUMENT);
const Instrument kInstrument = std::string(kStem) == "bowed" ? Instrument::kBowed : Instrument::kMandolin;

// One instance, rendered only on its own: renderTogether is ObjectPort's,
// each port's render() in turn.
class OneByOne final : public play::ObjectPort {
 public:
  explicit OneByOne(std::unique_ptr<lv2host::ObjectInstance> x) : x_(std::move(x)) {}
  void setInlet(int inlet, float value) override { x_->setInlet(inlet, value); }
  void bang() override { x_->bang(); }
  void message(const char* name, int32_t number) override { x_->message(name, number); }
  void reset() override { x_->reset(); }
  void render(int frames) override { x_->render(frames); }
  const float* outlet(int outlet) const override { return x_->outlet(outlet); }
  int maxFrames() const override { return x_->maxFrames(); }

 private:
  std::unique_ptr<lv2host::ObjectInstance> x_;
};

struct Event {
  int frame;
  uint8_t bytes[3];
};

// A player of `voices` instances at `rate`, grouped or not.
std::unique_ptr<Player> makePlayer(double rate, int voices, bool grouped, const play::PortValues& ports) {
  std::vector<std::unique_ptr<play::ObjectPort>> objects;
  for (int v = 0; v < voices; ++v) {
    auto x = lv2host::ObjectInstance::create(static_cast<float>(Player::voiceRate(rate)), Player::kGrid, nullptr);
    if (!x) return nullptr;
    if (grouped) {
      objects.push_back(std::move(x));
    } else {
      objects.push_back(std::make_unique<OneByOne>(std::move(x)));
    }
  }
  return std::make_unique<Player>(kInstrument, rate, std::move(objects), ports);
}

// Seeded notes: chords up to every voice at once (so that notes are
// stolen and fade on spare voices), releases, the sustain pedal, bends and
// the ports' values moved under sounding notes, in host blocks of uneven
// lengths with the events at any frame, so that stretches are cut anywhere.
void expectSameRender(double rate, int voices, uint32_t seed) {
  SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(voices) + " voices, seed " +
               std::to_string(seed));
  const lv2ports::Layout layout = lv2ports::layout(kStem);
  play::PortValues ports = lv2ports::defaults(layout);
  std::unique_ptr<Player> grouped = makePlayer(rate, voices, true, ports);
  std::unique_ptr<Player> alone = makePlayer(rate, voices, false, ports);
  ASSERT_TRUE(grouped && alone);
  std::mt19937 random(seed);
  const int blocks[] = {64, 1, 37, 500, 4096, 3, 128, 63};
  std::vector<float> out[2][2];
  for (auto& player : out) {
    for (auto& channel : player) channel.resize(4096);
  }
  uint64_t at = 0;
  for (int b = 0; b < 160; ++b) {
    const int frames = blocks[random() % std::size(blocks)];
    std::vector<Event> events;
    const int count = static_cast<int>(random() % 6);
    for (int e = 0; e < count; ++e) {
      const int frame = static_cast<int>(random() % static_cast<unsigned>(frames));
      const uint8_t note = static_cast<uint8_t>(36 + random() % 48);
      switch (random() % 8) {
        case 0:
        case 1:
        case 2: events.push_back({frame, {0x90, note, static_cast<uint8_t>(1 + random() % 127)}}); break;
        case 3:
        case 4: events.push_back({frame, {0x80, note, 0}}); break;
        case 5: events.push_back({frame, {0xB0, 64, static_cast<uint8_t>(random() % 2 ? 127 : 0)}}); break;
        case 6:
          events.push_back({frame, {0xE0, static_cast<uint8_t>(random() % 128), static_cast<uint8_t>(random() % 128)}});
          break;
        default: {
          // A port moved under the sounding notes: a control to a random
          // point of its range.
          std::vector<const lv2ports::Port*> controls;
          for (const lv2ports::Port& port : layout.ports) {
            if (port.role == lv2ports::Role::kInlet || port.role == lv2ports::Role::kTremolo) controls.push_back(&port);
          }
          const lv2ports::Port& port = *controls[random() % controls.size()];
          const double u = static_cast<double>(random() % 1001) / 1000.0;
          lv2ports::setPortValue(ports, port, static_cast<float>(port.lo + (port.hi - port.lo) * u));
        }
      }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& e) { return a.frame < e.frame; });
    for (int p = 0; p < 2; ++p) {
      Player& player = p == 0 ? *grouped : *alone;
      float* to[2] = {out[p][0].data(), out[p][1].data()};
      player.beginBlock(ports, to, frames);
      for (const Event& e : events) player.midi(e.frame, e.bytes, 3);
      player.endBlock();
    }
    for (int c = 0; c < grouped->channels(); ++c) {
      for (int i = 0; i < frames; ++i) {
        if (memcmp(&out[0][c][i], &out[1][c][i], sizeof(float)) != 0) {
          FAIL() << "channel " << c << ", frame " << at + i << ": " << out[0][c][i] << " rendered together, "
                 << out[1][c][i] << " one by one";
        }
      }
    }
    at += static_cast<uint64_t>(frames);
  }
  EXPECT_GT(grouped->soundingVoices(), 0) << "the render should end with notes sounding";
}

TEST(GroupedRender, VoicesRenderedTogetherGiveTheOneByOneRender) {
  for (const double rate : {44100.0, 96000.0, 32000.0}) {
    for (const int voices : {Player::objectsFor(kInstrument), 7}) {
      expectSameRender(rate, voices, static_cast<uint32_t>(rate) + static_cast<uint32_t>(voices));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
