// One LV2 plug-in: the ports of its layout, a player over object instances
// created through the adapter, and LV2's entry points. Built once per
// instrument with INSTRUMENT_STEM naming it.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <string.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lv2/Diagnostics.h"
#include "lv2/ObjectHost.h"
#include "lv2/PortLayout.h"
#include "lv2/TuningFiles.h"
#include "play/Player.h"

#ifndef INSTRUMENT_STEM
#error "INSTRUMENT_STEM names the instrument"
#endif

namespace {

using lv2ports::Role;

// Console lines of the objects while they are created, to the host's log.
struct LogConsole final : lv2host::Console {
  LV2_Log_Log* log = nullptr;
  LV2_URID note = 0, error = 0;
  void line(bool isError, const char* text) override {
    if (log) log->printf(log->handle, isError ? error : note, "%s\n", text);
  }
};

struct Instance {
  lv2ports::Layout layout;
  std::vector<const float*> controls;  // by port index; null for the others
  float* audio[play::Player::kMaxChannels] = {};
  const LV2_Atom_Sequence* midi = nullptr;
  float* latency = nullptr;
  LV2_URID midiEvent = 0;
  LogConsole console;
  std::unique_ptr<play::Player> player;
  play::PortValues defaults;
  std::unique_ptr<lv2tuning::TuningFiles> tuning;  // note instruments: the Scala files
};

constexpr uint32_t kLargestBlock = 1u << 30;
// The rates the tuning is made for.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 384000.0;

const void* featureData(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features && features[i]; ++i) {
    if (strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  }
  return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  try {
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return nullptr;
    auto x = std::make_unique<Instance>();
    x->layout = lv2ports::layout(INSTRUMENT_STEM);
    x->controls.assign(x->layout.ports.size(), nullptr);
    x->defaults = lv2ports::defaults(x->layout);
    const bool notes = x->layout.instrument != play::Instrument::kDripple;

    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    if (map) {
      x->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
      x->console.note = map->map(map->handle, LV2_LOG__Note);
      x->console.error = map->map(map->handle, LV2_LOG__Error);
      x->console.log = static_cast<LV2_Log_Log*>(const_cast<void*>(featureData(features, LV2_LOG__log)));
    } else if (notes) {
      return nullptr;  // MIDI events cannot be recognised without it
    }

    std::vector<std::unique_ptr<play::ObjectPort>> objects;
    // Each voice is an instance of the object; its greeting is logged once,
    // for the plug-in, not once per voice.
    const int voices = play::Player::objectsFor(x->layout.instrument);
    for (int v = 0; v < voices; ++v) {
      auto object = lv2host::ObjectInstance::create(static_cast<float>(play::Player::voiceRate(rate)),
                                                    play::Player::kGrid, v == 0 ? &x->console : nullptr);
      if (!object) return nullptr;
      objects.push_back(std::move(object));
    }
    x->player = std::make_unique<play::Player>(x->layout.instrument, rate, std::move(objects), x->defaults);
    if (notes) x->tuning = std::make_unique<lv2tuning::TuningFiles>(features, x->layout.name, *x->player);
    return x.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* x = static_cast<Instance*>(handle);
  if (port >= x->layout.ports.size()) return;
  const lv2ports::Port& p = x->layout.ports[port];
  switch (p.role) {
    case Role::kAudioOut: x->audio[p.index] = static_cast<float*>(data); break;
    case Role::kMidiIn: x->midi = static_cast<const LV2_Atom_Sequence*>(data); break;
    case Role::kLatency: x->latency = static_cast<float*>(data); break;
    case Role::kNotifyOut: x->tuning->connectNotify(data); break;
    default: x->controls[port] = static_cast<const float*>(data); break;
  }
}

void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->player->activate(); }

// The control ports' values; an unconnected one keeps its default.
play::PortValues portValues(const Instance& x) {
  play::PortValues v = x.defaults;
  for (size_t i = 0; i < x.layout.ports.size(); ++i) {
    const float* c = x.controls[i];
    if (c == nullptr) continue;
    lv2ports::setPortValue(v, x.layout.ports[i], *c);
  }
  return v;
}

void run(LV2_Handle handle, uint32_t frames) {
  if (frames > kLargestBlock) frames = kLargestBlock;
  lv2host::RunScope scope;
  auto* x = static_cast<Instance*>(handle);
  play::Player& player = *x->player;
  const LV2_Atom_Event* event = nullptr;
  const bool events = x->midi != nullptr && x->midi->atom.size >= sizeof(LV2_Atom_Sequence_Body);
  if (events) event = lv2_atom_sequence_begin(&x->midi->body);
  // Every output must be connected before run (LV2); a host that breaks
  // that gets nothing computed rather than a write through null.
  const int channels = player.channels();
  for (int c = 0; c < channels; ++c) {
    if (x->audio[c] == nullptr) return;
  }
  if (x->latency) *x->latency = static_cast<float>(player.latency());
  player.beginBlock(portValues(*x), x->audio, static_cast<int>(frames));
  if (x->tuning) x->tuning->beginRun();
  if (events) {
    const auto* end = reinterpret_cast<const uint8_t*>(&x->midi->body) + x->midi->atom.size;
    for (; !lv2_atom_sequence_is_end(&x->midi->body, x->midi->atom.size, event);
         event = lv2_atom_sequence_next(event)) {
      // An event that claims more bytes than the sequence holds ends it.
      const auto* body = reinterpret_cast<const uint8_t*>(event + 1);
      if (body > end || event->body.size > static_cast<size_t>(end - body)) break;
      if (x->tuning && x->tuning->event(&event->body, static_cast<uint32_t>(sizeof(LV2_Atom) + event->body.size))) {
        continue;
      }
      if (event->body.type != x->midiEvent) continue;
      const int64_t at = event->time.frames;
      const int frame =
          at < 0 ? 0 : (at > static_cast<int64_t>(frames) ? static_cast<int>(frames) : static_cast<int>(at));
      player.midi(frame, body, event->body.size);
    }
  }
  player.endBlock();
  if (x->tuning) x->tuning->endRun();
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const lv2diag::Diagnostics kDiagnostics = {lv2host::allocationsDuringRun, lv2host::liveBlocks};

// The tuning files' worker and state (lv2/TuningFiles.h), note instruments only.
lv2tuning::TuningFiles& tuningOf(LV2_Handle handle) { return *static_cast<Instance*>(handle)->tuning; }
LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle r, uint32_t size,
                       const void* data) {
  return tuningOf(h).work(respond, r, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
  return tuningOf(h).workResponse(size, data);
}
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle s, uint32_t,
                      const LV2_Feature* const* features) {
  return tuningOf(h).save(store, s, features);
}
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle s, uint32_t,
                         const LV2_Feature* const* features) {
  return tuningOf(h).restore(retrieve, s, features);
}
const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};
const LV2_State_Interface kState = {save, restore};

const void* extensionData(const char* uri) {
  if (strcmp(uri, lv2diag::kUri) == 0) return &kDiagnostics;
  const bool notes = strcmp(INSTRUMENT_STEM, "dripple") != 0;
  if (notes && strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  if (notes && strcmp(uri, LV2_STATE__interface) == 0) return &kState;
  return nullptr;
}

const std::string& pluginUri() {
  static const std::string uri = std::string(lv2ports::kUriBase) + INSTRUMENT_STEM;
  return uri;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  static const LV2_Descriptor descriptor = {pluginUri().c_str(), instantiate, connectPort,  activate, run,
                                            deactivate,          cleanup,     extensionData};
  return index == 0 ? &descriptor : nullptr;
}
