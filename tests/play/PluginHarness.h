// A small in-process LV2 host for the layer's tests and the benchmark:
// loads one plug-in binary of the build's bundle, instantiates it with a URID
// map, sets its control ports by symbol, and runs timed MIDI events through
// any pattern of block sizes.
#pragma once

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lv2/Diagnostics.h"
#include "lv2/PortLayout.h"
#include "tests/support/AllocationCounter.h"

namespace harness {

struct MidiEvent {
  int64_t frame;  // from the start of the render
  std::vector<uint8_t> bytes;
};

inline MidiEvent noteOn(int64_t frame, int note, int velocity = 127, int channel = 0) {
  return {frame, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)}};
}
inline MidiEvent noteOff(int64_t frame, int note, int channel = 0) {
  return {frame, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0}};
}
inline MidiEvent control(int64_t frame, int controller, int value) {
  return {frame, {0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)}};
}
inline MidiEvent bend(int64_t frame, int value14) {
  return {frame, {0xE0, static_cast<uint8_t>(value14 & 0x7F), static_cast<uint8_t>((value14 >> 7) & 0x7F)}};
}

class UridMap {
 public:
  LV2_URID map(const char* uri) {
    auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    return it->second;
  }
  LV2_URID_Map* feature() { return &map_; }

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<UridMap*>(handle)->map(uri);
  }
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{this, &UridMap::mapUri};
};

// The log feature: keeps every line it is given.
class Log {
 public:
  std::vector<std::string> lines;
  LV2_Log_Log* feature() { return &log_; }

 private:
  static int print(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprint(handle, type, format, args);
    va_end(args);
    return n;
  }
  static int vprint(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    char line[1024];
    const int n = vsnprintf(line, sizeof line, format, args);
    static_cast<Log*>(handle)->lines.push_back(line);
    return n;
  }
  LV2_Log_Log log_{this, &Log::print, &Log::vprint};
};

class Plugin {
 public:
  using Channels = std::vector<std::vector<float>>;

  // With `log`, the plug-in gets the log feature.
  Plugin(const std::string& stem, double rate, Log* log = nullptr) : layout_(lv2ports::layout(stem)) {
    const std::string path = std::string(LV2_BUNDLE_DIR) + "/" + stem + ".so";
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library_, "lv2_descriptor"));
    if (entry == nullptr) throw std::runtime_error(path + " has no lv2_descriptor");
    descriptor_ = entry(0);
    mapFeature_ = {LV2_URID__map, urids_.feature()};
    features_[0] = &mapFeature_;
    features_[1] = nullptr;
    if (log) {
      logFeature_ = {LV2_LOG__log, log->feature()};
      features_[1] = &logFeature_;
      features_[2] = nullptr;
    }
    handle_ = descriptor_->instantiate(descriptor_, rate, LV2_BUNDLE_DIR, features_);
    if (handle_ == nullptr) throw std::runtime_error("instantiate failed for " + stem);
    midiEvent_ = urids_.map(LV2_MIDI__MidiEvent);
    sequenceType_ = urids_.map(LV2_ATOM__Sequence);
    controls_.resize(layout_.ports.size());
    for (size_t p = 0; p < layout_.ports.size(); ++p) {
      const lv2ports::Port& port = layout_.ports[p];
      controls_[p] = static_cast<float>(port.value);
      if (port.role == lv2ports::Role::kAudioOut) {
        ++channels_;
      } else if (port.role == lv2ports::Role::kMidiIn) {
        midiPort_ = static_cast<int>(p);
      } else if (port.role == lv2ports::Role::kNotifyOut) {
        notify_.assign(kNotifyBytes / sizeof(uint64_t), 0);
        descriptor_->connect_port(handle_, static_cast<uint32_t>(p), notify_.data());
      } else {
        descriptor_->connect_port(handle_, static_cast<uint32_t>(p), &controls_[p]);
      }
    }
    sequence_.resize(kSequenceBytes / sizeof(uint64_t));
    descriptor_->activate(handle_);
  }
  ~Plugin() {
    if (handle_) {
      descriptor_->deactivate(handle_);
      descriptor_->cleanup(handle_);
    }
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  int channels() const { return channels_; }
  // deactivate, then activate again, as a host does between sessions.
  void reactivate() {
    descriptor_->deactivate(handle_);
    descriptor_->activate(handle_);
  }
  float& control(const std::string& symbol) { return controls_[portIndex(symbol)]; }
  int portIndex(const std::string& symbol) const {
    for (size_t p = 0; p < layout_.ports.size(); ++p) {
      if (layout_.ports[p].symbol == symbol) return static_cast<int>(p);
    }
    throw std::invalid_argument("no port " + symbol);
  }
  const lv2ports::Layout& layout() const { return layout_; }
  std::vector<float>& controls() { return controls_; }

  // One run of `frames` with the events (frames relative to the block)
  // into `out` (channels() buffers of at least `frames`).
  void run(uint32_t frames, const std::vector<MidiEvent>& events, float* const* out) {
    for (int c = 0; c < channels_; ++c) connectOutput(c, out[c]);
    if (midiPort_ >= 0) {
      fillSequence(events);
      descriptor_->connect_port(handle_, static_cast<uint32_t>(midiPort_), sequence_.data());
    }
    prepareNotify();
    alloccount::Scope counting;
    descriptor_->run(handle_, frames);
  }

  // One run with a sequence the caller built, however wrong.
  void runSequence(uint32_t frames, const void* sequence, float* const* out) {
    for (int c = 0; c < channels_; ++c) connectOutput(c, out[c]);
    descriptor_->connect_port(handle_, static_cast<uint32_t>(midiPort_), const_cast<void*>(sequence));
    prepareNotify();
    alloccount::Scope counting;
    descriptor_->run(handle_, frames);
  }
  LV2_URID midiEventUrid() const { return midiEvent_; }
  LV2_URID sequenceUrid() const { return sequenceType_; }

  // `total` frames in blocks cut by `pattern` (repeated), the events at
  // their frames.
  Channels render(int64_t total, const std::vector<MidiEvent>& events, const std::vector<int>& pattern) {
    Channels out(channels_, std::vector<float>(static_cast<size_t>(total)));
    int64_t at = 0;
    size_t next = 0, cut = 0;
    while (at < total) {
      int64_t n = pattern[cut++ % pattern.size()];
      if (n > total - at) n = total - at;
      std::vector<MidiEvent> block;
      while (next < events.size() && events[next].frame < at + n) {
        block.push_back(events[next]);
        block.back().frame -= at;
        if (block.back().frame < 0) block.back().frame = 0;
        ++next;
      }
      float* buffers[2];
      for (int c = 0; c < channels_; ++c) buffers[c] = out[c].data() + at;
      run(static_cast<uint32_t>(n), block, buffers);
      at += n;
    }
    return out;
  }

  const lv2diag::Diagnostics* diagnostics() const {
    return static_cast<const lv2diag::Diagnostics*>(descriptor_->extension_data(lv2diag::kUri));
  }

 private:
  static constexpr size_t kSequenceBytes = 1 << 20;
  static constexpr size_t kNotifyBytes = 1 << 12;

  // An atom output's buffer is handed over empty, its size the room in it.
  void prepareNotify() {
    if (notify_.empty()) return;
    auto* atom = reinterpret_cast<LV2_Atom*>(notify_.data());
    atom->size = static_cast<uint32_t>(kNotifyBytes - sizeof(LV2_Atom));
    atom->type = 0;
  }

  void connectOutput(int channel, float* buffer) {
    int seen = 0;
    for (size_t p = 0; p < layout_.ports.size(); ++p) {
      if (layout_.ports[p].role != lv2ports::Role::kAudioOut) continue;
      if (seen++ == channel) descriptor_->connect_port(handle_, static_cast<uint32_t>(p), buffer);
    }
  }

  void fillSequence(const std::vector<MidiEvent>& events) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
    seq->atom.type = sequenceType_;
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    for (const MidiEvent& e : events) {
      const uint32_t need = static_cast<uint32_t>(sizeof(LV2_Atom_Event) + e.bytes.size());
      if (sizeof(LV2_Atom) + seq->atom.size + lv2_atom_pad_size(need) > kSequenceBytes) break;
      auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&seq->body) + seq->atom.size);
      ev->time.frames = e.frame;
      ev->body.type = midiEvent_;
      ev->body.size = static_cast<uint32_t>(e.bytes.size());
      memcpy(ev + 1, e.bytes.data(), e.bytes.size());
      seq->atom.size += lv2_atom_pad_size(need);
    }
  }

  lv2ports::Layout layout_;
  void* library_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  UridMap urids_;
  LV2_Feature mapFeature_{}, logFeature_{};
  const LV2_Feature* features_[3] = {};
  LV2_URID midiEvent_ = 0, sequenceType_ = 0;
  std::vector<float> controls_;
  int channels_ = 0;
  int midiPort_ = -1;
  std::vector<uint64_t> sequence_;  // 8-byte aligned
  std::vector<uint64_t> notify_;    // the notify output's buffer
};

}  // namespace harness
