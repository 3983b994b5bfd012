// One instrument as a plug-in on the plug-in framework (VST3, CLAP, the
// JACK standalone): the parameters are the LV2 plug-in's control ports, in
// the same order with the same symbols, ranges and defaults; a player over
// object instances created through the in-process host API plays the
// host's MIDI events at their frames. Built once per instrument with
// INSTRUMENT_STEM naming it.
#include <string.h>

#include <exception>
#include <memory>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "dpf/Presets.h"
#include "facts/InstrumentFacts.h"
#include "lv2/ObjectHost.h"
#include "lv2/PortLayout.h"
#include "play/Player.h"

#ifndef INSTRUMENT_STEM
#error "INSTRUMENT_STEM names the instrument"
#endif

START_NAMESPACE_DISTRHO

namespace {

using lv2ports::Role;

// The rates the tuning is made for, as in the LV2 plug-in.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 384000.0;

const lv2ports::Layout& theLayout() {
  static const lv2ports::Layout layout = lv2ports::layout(INSTRUMENT_STEM);
  return layout;
}

int audioOutputs(const lv2ports::Layout& layout) {
  int n = 0;
  for (const lv2ports::Port& p : layout.ports) n += p.role == Role::kAudioOut ? 1 : 0;
  return n;
}

}  // namespace

class InstrumentPlugin final : public Plugin {
 public:
  InstrumentPlugin()
      : Plugin(static_cast<uint32_t>(presets::controls(theLayout()).size()),
               static_cast<uint32_t>(presets::forStem(INSTRUMENT_STEM).size()), 0),
        layout_(theLayout()),
        controls_(presets::controls(layout_)),
        presets_(presets::forStem(INSTRUMENT_STEM)),
        defaults_(lv2ports::defaults(layout_)) {
    for (const lv2ports::Port* p : controls_) values_.push_back(static_cast<float>(p->value));
    createPlayer(getSampleRate());
  }

 protected:
  const char* getLabel() const override { return INSTRUMENT_STEM; }
  const char* getDescription() const override { return facts::byStem(INSTRUMENT_STEM).summary; }
  const char* getMaker() const override { return DISTRHO_PLUGIN_BRAND; }
  const char* getHomePage() const override { return "http://physical-instruments.example/"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override {
    return d_version(INSTRUMENT_VERSION_MAJOR, INSTRUMENT_VERSION_MINOR, INSTRUMENT_VERSION_MICRO);
  }
  int64_t getUniqueId() const override { return INSTRUMENT_UNIQUE_ID; }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    int j = 0;
    for (const lv2ports::Port& p : layout_.ports) {
      if (p.role != Role::kAudioOut) continue;
      if (!input && j++ == static_cast<int>(index)) {
        port.name = p.name.c_str();
        port.symbol = p.symbol.c_str();
        port.groupId = DISTRHO_PLUGIN_NUM_OUTPUTS == 2 ? kPortGroupStereo : kPortGroupMono;
        return;
      }
    }
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t index, Parameter& parameter) override {
    const lv2ports::Port& p = *controls_[index];
    parameter.hints = kParameterIsAutomatable;
    if (p.integer) parameter.hints |= kParameterIsInteger;
    if (p.toggle) parameter.hints |= kParameterIsBoolean | kParameterIsInteger;
    parameter.name = p.name.c_str();
    parameter.symbol = p.symbol.c_str();
    parameter.unit = p.unit.c_str();
    parameter.description = p.comment.c_str();
    parameter.ranges.min = static_cast<float>(p.lo);
    parameter.ranges.max = static_cast<float>(p.hi);
    parameter.ranges.def = static_cast<float>(p.value);
  }

  void initProgramName(uint32_t index, String& name) override { name = presets_[index]->name; }

  void loadProgram(uint32_t index) override {
    if (index >= presets_.size()) return;
    try {
      values_ = presets::values(layout_, *presets_[index]);
    } catch (const std::exception&) {
      // a preset the layout no longer fits (the presets' check fails too)
    }
  }

  float getParameterValue(uint32_t index) const override { return index < values_.size() ? values_[index] : 0.0f; }

  // Any value is taken; the player brings bad numbers into range.
  void setParameterValue(uint32_t index, float value) override {
    if (index < values_.size()) values_[index] = value;
  }

  void activate() override {
    if (player_) player_->activate();
  }

  void sampleRateChanged(double rate) override { createPlayer(rate); }

#if DISTRHO_PLUGIN_WANT_MIDI_INPUT
  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t count) override {
    if (!player_) return silence(outputs, frames);
    player_->beginBlock(portValues(), outputs, static_cast<int>(frames));
    for (uint32_t i = 0; i < count; ++i) {
      const MidiEvent& e = events[i];
      const uint8_t* bytes = e.size > MidiEvent::kDataSize ? e.dataExt : e.data;
      if (bytes != nullptr) player_->midi(static_cast<int>(e.frame), bytes, e.size);
    }
    player_->endBlock();
  }
#else
  void run(const float**, float** outputs, uint32_t frames) override {
    if (!player_) return silence(outputs, frames);
    player_->beginBlock(portValues(), outputs, static_cast<int>(frames));
    player_->endBlock();
  }
#endif

 private:
  // A new player at `rate`, its objects created here (never in run()). A
  // rate outside the tuning's, or a failed creation, leaves none: the
  // plug-in then plays silence.
  void createPlayer(double rate) {
    player_.reset();
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return;
    if (audioOutputs(layout_) != DISTRHO_PLUGIN_NUM_OUTPUTS) {
      d_stderr2("%s: the layout has %d audio outputs, the build %d", INSTRUMENT_STEM, audioOutputs(layout_),
                DISTRHO_PLUGIN_NUM_OUTPUTS);
      return;
    }
    try {
      std::vector<std::unique_ptr<play::ObjectPort>> objects;
      const int count = play::Player::objectsFor(layout_.instrument);
      for (int v = 0; v < count; ++v) {
        // At 88.2 to 384 kHz the voices play at 44.1 or 48 kHz (Player.h).
        auto object = lv2host::ObjectInstance::create(static_cast<float>(play::Player::voiceRate(rate)),
                                                      play::Player::kGrid, nullptr);
        if (!object) return;
        objects.push_back(std::move(object));
      }
      player_ = std::make_unique<play::Player>(layout_.instrument, rate, std::move(objects), defaults_);
      setLatency(static_cast<uint32_t>(player_->latency()));
    } catch (const std::exception&) {
      player_.reset();
    }
  }

  play::PortValues portValues() const {
    play::PortValues v = defaults_;
    for (size_t i = 0; i < controls_.size(); ++i) {
      lv2ports::setPortValue(v, *controls_[i], values_[i]);
    }
    return v;
  }

  static void silence(float** outputs, uint32_t frames) {
    for (int c = 0; c < DISTRHO_PLUGIN_NUM_OUTPUTS; ++c) memset(outputs[c], 0, sizeof(float) * frames);
  }

  const lv2ports::Layout& layout_;
  const std::vector<const lv2ports::Port*> controls_;
  const std::vector<const presets::Preset*> presets_;
  const play::PortValues defaults_;
  std::vector<float> values_;
  std::unique_ptr<play::Player> player_;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InstrumentPlugin)
};

Plugin* createPlugin() { return new InstrumentPlugin(); }

END_NAMESPACE_DISTRHO
