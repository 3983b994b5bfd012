// One instrument as a WebAssembly module for the web page: the object's own
// sources, the in-process host API (lv2/ObjectHost.cpp) and the playing
// layer, behind a small C API that an AudioWorklet (or node) calls. Built
// once per instrument with INSTRUMENT_STEM naming it.
//
// The player: wi_create at a rate, wi_set_control by the index of the
// control in the layout's order (lv2/PortLayout.h, what controls.json lists),
// wi_midi queues a message at a frame of the next wi_render, which computes
// that many frames into the output buffers (wi_output).
//
// A Scala tuning (the module has no file system): the caller writes a
// file's text into wi_text_buffer and wi_tuning takes it as the scale or the
// keyboard map; the same parser as the plug-ins' builds the key table, and a
// bad file is refused with wi_tuning_error saying which line and why, the
// tuning staying as it was.
//
// The bare object, for holding the module to the stand-in host's renders:
// wi_object_create, then numbers, bang and "mic N"/"seed N" messages, and
// wi_object_render of one vector at a time.
//
// Creation and wi_tuning allocate (call it between renders: the page's
// worklet does, from its message handler); nothing else does.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lv2/ObjectHost.h"
#include "lv2/PortLayout.h"
#include "play/Player.h"
#include "play/Scale.h"
#include "play/ScaleSource.h"

#ifndef INSTRUMENT_STEM
#error "INSTRUMENT_STEM names the instrument"
#endif

#define WI_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

using lv2ports::Role;

// The most frames one wi_render computes, and the MIDI messages it queues.
constexpr int kMaxFrames = 4096;
constexpr int kMaxEvents = 1024;
// The rates the tuning is made for, as in the plug-ins.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 384000.0;

struct Event {
  int frame;
  uint8_t bytes[3];
  uint8_t size;
};

struct Instrument {
  lv2ports::Layout layout = lv2ports::layout(INSTRUMENT_STEM);
  std::vector<const lv2ports::Port*> controls;  // every control port, in port order
  std::vector<float> values;
  play::PortValues defaults;
  std::unique_ptr<play::Player> player;
  int channels = 0;
  float out[play::Player::kMaxChannels][kMaxFrames] = {};
  Event events[kMaxEvents] = {};
  int eventCount = 0;
  // The tuning in effect, kept for every player wi_create makes.
  play::ScaleSource files;
  play::Scale scale;
  std::string text;
  std::string error;

  Instrument() {
    for (const lv2ports::Port& p : layout.ports) {
      if (p.role == Role::kAudioOut) ++channels;
      // The controls as presets::controls lists them (what instruments.json
      // indexes): every port but the audio, MIDI, latency and notify ones.
      if (p.role != Role::kAudioOut && p.role != Role::kMidiIn && p.role != Role::kLatency &&
          p.role != Role::kNotifyOut) {
        controls.push_back(&p);
        values.push_back(static_cast<float>(p.value));
      }
    }
    defaults = lv2ports::defaults(layout);
  }

  play::PortValues portValues() const {
    play::PortValues v = defaults;
    for (size_t i = 0; i < controls.size(); ++i) {
      lv2ports::setPortValue(v, *controls[i], values[i]);
    }
    return v;
  }
};

Instrument& instrument() {
  static Instrument i;
  return i;
}

std::unique_ptr<lv2host::ObjectInstance> bare;

}  // namespace

// A new player at `rate` with its voices; 1 if it was made, 0 if not (a rate
// outside 8 to 384 kHz, an object that could not be created).
WI_EXPORT(wi_create) int wi_create(double rate) {
  Instrument& in = instrument();
  in.player.reset();
  in.eventCount = 0;
  if (!(rate >= kLowestRate && rate <= kHighestRate)) return 0;
  std::vector<std::unique_ptr<play::ObjectPort>> objects;
  const int count = play::Player::objectsFor(in.layout.instrument);
  for (int v = 0; v < count; ++v) {
    auto object = lv2host::ObjectInstance::create(static_cast<float>(play::Player::voiceRate(rate)),
                                                  play::Player::kGrid, nullptr);
    if (!object) return 0;
    objects.push_back(std::move(object));
  }
  in.player = std::make_unique<play::Player>(in.layout.instrument, rate, std::move(objects), in.defaults);
  in.player->setScale(in.scale);
  return 1;
}

WI_EXPORT(wi_channels) int wi_channels() { return instrument().channels; }
WI_EXPORT(wi_max_frames) int wi_max_frames() { return kMaxFrames; }
WI_EXPORT(wi_latency) int wi_latency() { return instrument().player ? instrument().player->latency() : 0; }
WI_EXPORT(wi_control_count) int wi_control_count() { return static_cast<int>(instrument().controls.size()); }

// Any number is taken: the player brings bad ones into range.
WI_EXPORT(wi_set_control) void wi_set_control(int index, float value) {
  Instrument& in = instrument();
  if (index >= 0 && index < static_cast<int>(in.values.size())) in.values[static_cast<size_t>(index)] = value;
}

WI_EXPORT(wi_control) float wi_control(int index) {
  Instrument& in = instrument();
  return index >= 0 && index < static_cast<int>(in.values.size()) ? in.values[static_cast<size_t>(index)] : 0.0f;
}

// Queues a MIDI message of 1 to 3 bytes at `frame` of the next wi_render;
// 0 if the queue is full or the size is wrong. Messages play in frame order,
// those at one frame in the order they came.
WI_EXPORT(wi_midi) int wi_midi(int frame, int size, int b0, int b1, int b2) {
  Instrument& in = instrument();
  if (size < 1 || size > 3 || in.eventCount >= kMaxEvents) return 0;
  Event e{frame < 0 ? 0 : frame,
          {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)},
          static_cast<uint8_t>(size)};
  int at = in.eventCount++;
  while (at > 0 && in.events[at - 1].frame > e.frame) {
    in.events[at] = in.events[at - 1];
    --at;
  }
  in.events[at] = e;
  return 1;
}

// Back to no notes and the controllers at rest, as a host's activate().
WI_EXPORT(wi_activate) void wi_activate() {
  Instrument& in = instrument();
  in.eventCount = 0;
  if (in.player) in.player->activate();
}

// Computes `frames` (clamped to 0..wi_max_frames) with the queued messages
// at their frames; returns the frames computed. Silence without a player.
WI_EXPORT(wi_render) int wi_render(int frames) {
  Instrument& in = instrument();
  if (frames < 0) frames = 0;
  if (frames > kMaxFrames) frames = kMaxFrames;
  if (!in.player) {
    for (int c = 0; c < in.channels; ++c) memset(in.out[c], 0, sizeof(float) * static_cast<size_t>(frames));
    in.eventCount = 0;
    return frames;
  }
  float* out[play::Player::kMaxChannels] = {in.out[0], in.out[1]};
  in.player->beginBlock(in.portValues(), out, frames);
  for (int i = 0; i < in.eventCount; ++i) in.player->midi(in.events[i].frame, in.events[i].bytes, in.events[i].size);
  in.eventCount = 0;
  in.player->endBlock();
  return frames;
}

// `size` bytes to write a tuning file's text into; null beyond 1 MiB.
WI_EXPORT(wi_text_buffer) char* wi_text_buffer(int size) {
  if (size < 0 || static_cast<size_t>(size) > play::ScaleSource::kLargestFile) return nullptr;
  Instrument& in = instrument();
  in.text.assign(static_cast<size_t>(size) + 1, '\0');
  return in.text.data();
}

// The first `size` bytes of wi_text_buffer as the scale (`part` 0) or the
// keyboard map (1); size 0: none of that part. 1 if the tuning is now in
// effect (from the next note on), 0 if it stays as it was.
WI_EXPORT(wi_tuning) int wi_tuning(int part, int size) {
  Instrument& in = instrument();
  in.error.clear();
  if ((part != play::ScaleSource::kScale && part != play::ScaleSource::kKeymap) || size < 0 ||
      static_cast<size_t>(size) + 1 > in.text.size()) {
    in.error = "no such part, or no text of that size";
    return 0;
  }
  const auto p = static_cast<play::ScaleSource::Part>(part);
  play::ScaleSource files = in.files;
  if (size == 0) {
    files.clear(p);
  } else if (!files.take(p, std::string_view(in.text.data(), static_cast<size_t>(size)), "", in.error)) {
    return 0;
  }
  play::Scale scale;
  if (!files.build(scale, in.error)) return 0;
  in.files = std::move(files);
  in.scale = scale;
  if (in.player) in.player->setScale(scale);
  return 1;
}

// Why the last wi_tuning refused its text, NUL-terminated.
WI_EXPORT(wi_tuning_error) const char* wi_tuning_error() { return instrument().error.c_str(); }

WI_EXPORT(wi_output) float* wi_output(int channel) {
  return instrument().out[channel >= 0 && channel < play::Player::kMaxChannels ? channel : 0];
}

// The bare object at `rate`, in vectors of up to `vectorSize`: 1 if made.
WI_EXPORT(wi_object_create) int wi_object_create(float rate, int vectorSize) {
  bare = lv2host::ObjectInstance::create(rate, vectorSize, nullptr);
  return bare ? 1 : 0;
}

WI_EXPORT(wi_object_float) void wi_object_float(int inlet, float value) {
  if (bare) bare->setInlet(inlet, value);
}

WI_EXPORT(wi_object_bang) void wi_object_bang() {
  if (bare) bare->bang();
}

// `name` is a NUL-terminated string in the module's memory (wi_scratch).
WI_EXPORT(wi_object_message) void wi_object_message(const char* name, int number) {
  if (bare) bare->message(name, number);
}

WI_EXPORT(wi_object_render) void wi_object_render(int frames) {
  if (bare) bare->render(frames);
}

WI_EXPORT(wi_object_outlet) const float* wi_object_outlet(int outlet) { return bare ? bare->outlet(outlet) : nullptr; }

// 64 bytes the caller may write a message name into.
WI_EXPORT(wi_scratch) char* wi_scratch() {
  static char scratch[64];
  return scratch;
}
