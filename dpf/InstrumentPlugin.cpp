// One instrument as a plug-in on the plug-in framework (VST3, CLAP, the
// JACK standalone): the parameters are the LV2 plug-in's control ports, in
// the same order with the same symbols, ranges and defaults; a player over
// object instances created through the in-process host API plays the
// host's MIDI events at their frames. Built once per instrument with
// INSTRUMENT_STEM naming it.
//
// A note instrument's Scala tuning is two states, each a file's path: the
// scale (.scl) and the keyboard map (.kbm), as the LV2 plug-ins' patch
// parameters. The framework calls setState off the audio thread (a host's
// state load, a file chosen in its window): the file is read and the key
// table built there, and posted to run() through a ScaleMailbox, which
// takes no lock. A bad file gets a line on standard error saying which line
// and why, and the tuning stays as it was. The paths are saved with the
// session as the states' values.
#include <string.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "dpf/Presets.h"
#include "facts/InstrumentFacts.h"
#include "lv2/ObjectHost.h"
#include "lv2/PortLayout.h"
#include "play/Player.h"
#include "play/ScaleMailbox.h"
#include "play/ScaleSource.h"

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

// The tuning's states, by ScaleSource::Part; only a note instrument has them.
constexpr const char* kTuningKeys[] = {"scale", "keymap"};
constexpr uint32_t kTuningStates = DISTRHO_PLUGIN_WANT_MIDI_INPUT ? play::ScaleSource::kParts : 0;

int tuningPart(const char* key) {
  for (int part = 0; part < static_cast<int>(kTuningStates); ++part) {
    if (strcmp(key, kTuningKeys[part]) == 0) return part;
  }
  return -1;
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
               static_cast<uint32_t>(presets::forStem(INSTRUMENT_STEM).size()), kTuningStates),
        layout_(theLayout()),
        controls_(presets::controls(layout_)),
        presets_(presets::forStem(INSTRUMENT_STEM)),
        defaults_(lv2ports::defaults(layout_)) {
    for (const lv2ports::Port* p : controls_) values_.push_back(static_cast<float>(p->value));
    for (const presets::Preset* preset : presets_) {
      try {
        programValues_.push_back(presets::values(layout_, *preset));
      } catch (const std::exception&) {
        // a preset the layout no longer fits (the presets' check fails too)
        programValues_.emplace_back();
      }
    }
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

  // The standalone calls this on the audio thread (a program change on
  // channel 1), a VST3 host on another while run() reads the values: the
  // preset's values, made at construction, are copied into the same
  // storage (no allocation, nothing freed under the reader).
  void loadProgram(uint32_t index) override {
    if (index >= programValues_.size() || programValues_[index].size() != values_.size()) return;
    std::copy(programValues_[index].begin(), programValues_[index].end(), values_.begin());
  }

  void initState(uint32_t index, State& state) override {
    if (index >= kTuningStates) return;
    const bool scale = index == play::ScaleSource::kScale;
    state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
    state.key = kTuningKeys[index];
    state.defaultValue = "";
    state.label = scale ? "Scala scale" : "Scala keyboard map";
    state.description = scale ? "A Scala scale (.scl): the tuning's pitches; none: 12-tone equal temperament"
                              : "A Scala keyboard map (.kbm): which key plays which degree, and one key's frequency";
  }

  // A tuning file chosen (an empty path: none of that part). Not on the
  // audio thread: this reads the file and builds the key table.
  void setState(const char* key, const char* value) override {
    const int index = tuningPart(key);
    if (index < 0 || value == nullptr) return;
    const auto part = static_cast<play::ScaleSource::Part>(index);
    const char* what = play::ScaleSource::partName(part);
    try {
      std::lock_guard<std::mutex> lock(tuningMutex_);
      play::ScaleSource files = files_;
      play::Scale scale;
      std::string why;
      if (!files.load(part, value, why) || !files.build(scale, why)) {
        d_stderr("%s: cannot use the %s %s: %s; the tuning stays as it was", INSTRUMENT_STEM, what, value, why.c_str());
        return;
      }
      files_ = std::move(files);
      scale_ = scale;
      mailbox_.post(scale);
    } catch (const std::exception& e) {
      d_stderr("%s: cannot use the %s %s: %s", INSTRUMENT_STEM, what, value, e.what());
    }
  }

  // The path in effect: after a bad file, the one before it.
  String getState(const char* key) const override {
    const int index = tuningPart(key);
    if (index < 0) return String();
    std::lock_guard<std::mutex> lock(tuningMutex_);
    return String(files_.path(static_cast<play::ScaleSource::Part>(index)).c_str());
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
    if (const play::Scale* scale = mailbox_.take()) player_->setScale(*scale);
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
      {
        std::lock_guard<std::mutex> lock(tuningMutex_);
        player_->setScale(scale_);
      }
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
  std::vector<std::vector<float>> programValues_;  // by program: every control's value
  std::unique_ptr<play::Player> player_;

  // The tuning: the files in effect and their table, on the threads that
  // call setState and create players; the table on its way to run().
  mutable std::mutex tuningMutex_;
  play::ScaleSource files_;
  play::Scale scale_;
  play::ScaleMailbox mailbox_;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InstrumentPlugin)
};

Plugin* createPlugin() { return new InstrumentPlugin(); }

END_NAMESPACE_DISTRHO
