// claprender: an offline CLAP host. Loads one plug-in from a .clap file,
// sets its parameters, plays timed MIDI events and parameter changes from
// an event file (lv2render's format, lv2/render/EventFile.h; a port's
// symbol names the parameter whose module path ends in it) at a chosen
// sample rate and block pattern, and writes every audio output channel to a
// 32-bit float WAV file. The tests play the CLAP plug-ins through it, on
// Linux and, cross-built, under Wine.
//
// --check first holds the plug-in to CLAP's rules as a validator would:
// the descriptor, the extensions a note instrument needs, parameters whose
// defaults and values lie in their ranges, a parameter event for an id the
// plug-in does not have, and a state saved, changed and loaded back.
//
// Tuning files ("0 scale PATH", "0 keymap PATH") reach the plug-in as a
// host's state load does: the plug-in's own state is saved, the state of
// that name set to the path in it, and the stream loaded back, before the
// render. --save-state and --load-state keep a state stream in a file, as
// a host's session does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "lv2/render/EventFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using lv2render::Event;

// Exit statuses: what the caller did wrong is 2, what failed (or a broken
// rule) is 1.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kMaxBlock = 1 << 16;
// Bytes a state stream hands over, or takes, at a time.
constexpr size_t kStateChunk = 7;

struct Exit {
  int status;
  std::string message;
};

struct Options {
  std::string file;
  std::string id;
  std::string eventsFile;
  std::string out;
  double rate = 44100.0;
  std::string blocks = "64";
  std::string length;
  std::vector<std::string> sets;
  bool noteEvents = false;  // note-ons and -offs as CLAP note events, not MIDI
  bool check = false;
  bool listParams = false;
  std::string saveState;
  std::string loadState;
  bool quiet = false;
};

// The plug-in's library, open for the life of the session.
class Library {
 public:
  explicit Library(const std::string& path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path.c_str());
    if (!handle_) throw Exit{kFailed, "cannot load " + path};
    entry_ = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(static_cast<HMODULE>(handle_), "clap_entry"));
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw Exit{kFailed, "cannot load " + path + ": " + dlerror()};
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
#endif
    if (!entry_) throw Exit{kFailed, path + " exports no clap_entry"};
  }
  ~Library() {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  const clap_plugin_entry_t* entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
};

// The host side: which thread is the main one and which the audio one,
// for the plug-in's thread checks and for ours.
struct Host {
  clap_host_t clap{};
  clap_host_thread_check_t threadCheck{};
  std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id audioThread{};

  Host() {
    clap.clap_version = CLAP_VERSION;
    clap.host_data = this;
    clap.name = "claprender";
    clap.vendor = "Physical Instruments";
    clap.url = "";
    clap.version = "1.0.0";
    clap.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      if (strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &self(h)->threadCheck;
      return nullptr;
    };
    clap.request_restart = [](const clap_host_t*) {};
    clap.request_process = [](const clap_host_t*) {};
    clap.request_callback = [](const clap_host_t*) {};
    threadCheck.is_main_thread = [](const clap_host_t* h) { return std::this_thread::get_id() == self(h)->mainThread; };
    threadCheck.is_audio_thread = [](const clap_host_t* h) {
      return std::this_thread::get_id() == self(h)->audioThread;
    };
  }
  static Host* self(const clap_host_t* h) { return static_cast<Host*>(h->host_data); }
};

// The input events of one process call, in time order.
struct EventList {
  std::vector<std::vector<uint64_t>> storage;  // each event in its own 8-byte aligned block
  clap_input_events_t clap{this, size, get};

  template <typename T>
  void add(const T& event) {
    std::vector<uint64_t> block((sizeof(T) + 7) / 8);
    memcpy(block.data(), &event, sizeof(T));
    storage.push_back(std::move(block));
  }
  void clear() { storage.clear(); }
  static uint32_t size(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->storage.size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index) {
    const auto& s = static_cast<const EventList*>(list->ctx)->storage;
    return index < s.size() ? reinterpret_cast<const clap_event_header_t*>(s[index].data()) : nullptr;
  }
};

// Output events are taken and dropped.
const clap_output_events_t kDropEvents{nullptr,
                                       [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

clap_event_param_value_t paramEvent(uint32_t frame, clap_id id, double value) {
  clap_event_param_value_t e{};
  e.header = {sizeof(e), frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return e;
}

struct Param {
  clap_param_info_t info;
  std::string symbol;  // the last part of its module path
};

// The plug-in instance and its extensions, destroyed with the session.
struct Session {
  Host host;
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_params_t* params = nullptr;
  const clap_plugin_audio_ports_t* audioPorts = nullptr;
  const clap_plugin_note_ports_t* notePorts = nullptr;
  const clap_plugin_state_t* state = nullptr;
  std::vector<Param> paramList;
  bool active = false;

  ~Session() {
    if (plugin) {
      if (active) plugin->deactivate(plugin);
      plugin->destroy(plugin);
    }
  }

  const Param& bySymbol(const std::string& name) const {
    for (const Param& p : paramList) {
      if (p.symbol == name || name == std::to_string(p.info.id)) return p;
    }
    throw Exit{kUsage, "no parameter called '" + name + "'"};
  }
  double value(clap_id id) const {
    double v = NAN;
    if (!params->get_value(plugin, id, &v)) throw Exit{kFailed, "params.get_value(" + std::to_string(id) + ") failed"};
    return v;
  }
  // Parameter changes outside processing go through flush.
  void flush(const std::vector<std::pair<clap_id, double>>& changes) {
    EventList list;
    for (const auto& [id, v] : changes) list.add(paramEvent(0, id, v));
    params->flush(plugin, &list.clap, &kDropEvents);
  }
};

std::vector<int> parseBlocks(const std::string& text) {
  try {
    return lv2render::parseBlockPattern(text, kMaxBlock);
  } catch (const std::invalid_argument& e) {
    throw Exit{kUsage, e.what()};
  }
}

// The whole event file, as lv2render reads it: a folder refused, at most
// 16 MiB (an endless input would otherwise be held whole).
std::string readFile(const std::string& path) {
  constexpr size_t kMaxEventFileBytes = size_t{16} << 20;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Exit{kUsage, "cannot read event file " + path + ": a folder"};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exit{kUsage, "cannot read event file " + path};
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (static_cast<size_t>(in.gcount()) > kMaxEventFileBytes - text.size())
      throw Exit{kUsage, "cannot read event file " + path + ": more than 16 MiB (an event file is text)"};
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

double parseValue(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw Exit{kUsage, "not a number: '" + text + "'"};
  return v;
}

// A 32-bit float WAV file (format 3, a fact chunk, no PEAK chunk, so equal
// renders give equal files), written by hand so the Windows build needs no
// library.
void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw Exit{kFailed, "cannot write " + path};
  const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * sizeof(float));
  const uint32_t frames = static_cast<uint32_t>(interleaved.size() / channels);
  const uint32_t srate = static_cast<uint32_t>(std::lround(rate));
  std::vector<uint8_t> h;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    h.push_back(static_cast<uint8_t>(v));
    h.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  u32(4 + 26 + 12 + 8 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  u32(18);
  u16(3);
  u16(static_cast<uint16_t>(channels));
  u32(srate);
  u32(srate * 4 * channels);
  u16(static_cast<uint16_t>(4 * channels));
  u16(32);
  u16(0);
  tag("fact");
  u32(4);
  u32(frames);
  tag("data");
  u32(dataBytes);
  bool ok = fwrite(h.data(), 1, h.size(), f) == h.size();
  // Little-endian floats on every platform this builds for.
  ok = ok && fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) throw Exit{kFailed, "cannot write " + path};
}

void rule(bool holds, const std::string& what) {
  if (!holds) throw Exit{kFailed, "rule broken: " + what};
}

// Saved state, as bytes.
std::vector<uint8_t> saveState(Session& s) {
  std::vector<uint8_t> bytes;
  // Taken in small pieces, as a stream may.
  clap_ostream_t out{&bytes, [](const clap_ostream_t* o, const void* b, uint64_t n) -> int64_t {
                       auto* v = static_cast<std::vector<uint8_t>*>(o->ctx);
                       const size_t k = std::min<size_t>(static_cast<size_t>(n), kStateChunk);
                       v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + k);
                       return static_cast<int64_t>(k);
                     }};
  rule(s.state->save(s.plugin, &out), "state.save succeeds");
  return bytes;
}

void loadState(Session& s, const std::vector<uint8_t>& bytes) {
  struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at;
  } reader{&bytes, 0};
  // Handed over in small pieces, as a stream may.
  clap_istream_t in{
      &reader, [](const clap_istream_t* i, void* b, uint64_t n) -> int64_t {
        auto* r = static_cast<Reader*>(i->ctx);
        const size_t k = std::min<size_t>({static_cast<size_t>(n), r->bytes->size() - r->at, kStateChunk});
        memcpy(b, r->bytes->data() + r->at, k);
        r->at += k;
        return static_cast<int64_t>(k);
      }};
  rule(s.state->load(s.plugin, &in), "state.load succeeds");
}

// The plug-in's state with the state `key` set to `value`, loaded. The
// stream is the plug-in framework's: strings each ending in a NUL, the
// states as key and value between "__dpf_state_begin__" and
// "__dpf_state_end__".
void setState(Session& s, const std::string& key, const std::string& value) {
  const std::vector<uint8_t> bytes = saveState(s);
  std::vector<std::string> strings;
  for (size_t at = 0; at < bytes.size();) {
    const auto* start = reinterpret_cast<const char*>(bytes.data() + at);
    const size_t n = strnlen(start, bytes.size() - at);
    strings.emplace_back(start, n);
    at += n + 1;
  }
  bool set = false;
  bool inStates = false;
  for (size_t i = 0; i < strings.size() && !set; ++i) {
    if (strings[i] == "__dpf_state_begin__") {
      inStates = true;
    } else if (strings[i] == "__dpf_state_end__") {
      inStates = false;
    } else if (inStates && i + 1 < strings.size()) {
      if (strings[i] == key) {
        strings[i + 1] = value;
        set = true;
      }
      ++i;  // past the value
    }
  }
  if (!set) throw Exit{kFailed, "the plug-in's state has no '" + key + "'"};
  std::vector<uint8_t> edited;
  for (const std::string& t : strings) {
    edited.insert(edited.end(), t.begin(), t.end());
    edited.push_back(0);
  }
  loadState(s, edited);
}

// The rules a host may rely on, checked before the render (the plug-in is
// created, not yet active).
void checkRules(Session& s, const clap_plugin_descriptor_t* d) {
  rule(d->id && *d->id && d->name && *d->name && d->vendor && *d->vendor, "the descriptor names id, name, vendor");
  rule(d->version && *d->version && strcmp(d->version, "0.0.0") != 0, "the descriptor gives a version");
  rule(d->url && *d->url, "the descriptor gives a home page");
  rule(s.params && s.audioPorts && s.state, "params, audio-ports and state are offered");
  bool instrument = false;
  for (const char* const* f = d->features; f && *f; ++f) instrument = instrument || strcmp(*f, "instrument") == 0;
  rule(instrument, "the features include \"instrument\"");

  // Note ports: a note instrument takes notes on one port; a generator
  // takes none. (CLAP note events reach a plug-in whatever its port's
  // dialects: --note-events plays them.)
  const uint32_t notePorts = s.notePorts ? s.notePorts->count(s.plugin, true) : 0;
  rule(notePorts <= 1, "at most one note input port");
  if (notePorts == 1) {
    clap_note_port_info_t info{};
    rule(s.notePorts->get(s.plugin, 0, true, &info), "note_ports.get(0) succeeds");
    rule(info.supported_dialects & info.preferred_dialect, "the note port's preferred dialect is one it takes");
    rule(info.supported_dialects & (CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_CLAP),
         "the note port takes MIDI or CLAP notes");
  }
  rule(s.audioPorts->count(s.plugin, true) == 0, "no audio input");
  rule(s.audioPorts->count(s.plugin, false) == 1, "one audio output port");

  // Parameters: ids distinct, each default and value in range.
  for (size_t i = 0; i < s.paramList.size(); ++i) {
    const clap_param_info_t& p = s.paramList[i].info;
    const std::string name = p.name;
    rule(p.min_value <= p.default_value && p.default_value <= p.max_value, name + ": default in range");
    const double v = s.value(p.id);
    rule(v == p.default_value, name + ": starts at its default");
    for (size_t j = 0; j < i; ++j) rule(s.paramList[j].info.id != p.id, name + ": a distinct id");
    rule(!s.paramList[i].symbol.empty(), name + ": a symbol in its module path");
  }
  // An id the plug-in does not have is ignored, not written somewhere.
  const std::vector<uint8_t> before = saveState(s);
  s.flush({{0x7fffffff, 0.5}, {static_cast<clap_id>(s.paramList.size()), 0.5}});
  rule(saveState(s) == before, "a parameter event for an unknown id changes nothing");

  // State: saved, every parameter moved, loaded back: every value as saved.
  std::vector<std::pair<clap_id, double>> moved;
  std::vector<double> saved;
  for (const Param& p : s.paramList) {
    saved.push_back(s.value(p.info.id));
    moved.push_back({p.info.id, p.info.max_value});
  }
  const std::vector<uint8_t> bytes = saveState(s);
  s.flush(moved);
  loadState(s, bytes);
  for (size_t i = 0; i < s.paramList.size(); ++i)
    rule(s.value(s.paramList[i].info.id) == saved[i], std::string(s.paramList[i].info.name) + ": state round trip");
}

int run(const Options& o) {
  if (!(o.rate >= 1000.0 && o.rate <= 768000.0)) throw Exit{kUsage, "--sr: a rate from 1000 to 768000 Hz"};
  const std::vector<int> pattern = parseBlocks(o.blocks);
  const int maxBlock = *std::max_element(pattern.begin(), pattern.end());
  const int minBlock = std::max(1, *std::min_element(pattern.begin(), pattern.end()));

  Library library(o.file);
  const clap_plugin_entry_t* entry = library.entry();
  if (!clap_version_is_compatible(entry->clap_version)) throw Exit{kFailed, o.file + ": an incompatible CLAP version"};
  if (!entry->init(o.file.c_str())) throw Exit{kFailed, o.file + ": clap_entry.init failed"};
  struct Deinit {
    const clap_plugin_entry_t* e;
    ~Deinit() { e->deinit(); }
  } deinit{entry};
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory || factory->get_plugin_count(factory) == 0) throw Exit{kFailed, o.file + ": no plug-in"};
  const clap_plugin_descriptor_t* descriptor = nullptr;
  for (uint32_t i = 0; i < factory->get_plugin_count(factory); ++i) {
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
    if (d && (o.id.empty() || o.id == d->id)) {
      descriptor = d;
      break;
    }
  }
  if (!descriptor) throw Exit{kUsage, o.file + ": no plug-in " + o.id};

  // Destroyed before the library is closed and deinit called.
  auto s = std::make_unique<Session>();
  s->plugin = factory->create_plugin(factory, &s->host.clap, descriptor->id);
  if (!s->plugin || !s->plugin->init(s->plugin)) throw Exit{kFailed, "cannot create " + std::string(descriptor->id)};
  auto ext = [&](const char* id) { return s->plugin->get_extension(s->plugin, id); };
  s->params = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
  s->audioPorts = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
  s->notePorts = static_cast<const clap_plugin_note_ports_t*>(ext(CLAP_EXT_NOTE_PORTS));
  s->state = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
  if (!s->audioPorts) throw Exit{kFailed, "the plug-in has no audio-ports extension"};
  for (uint32_t i = 0; s->params && i < s->params->count(s->plugin); ++i) {
    Param p{};
    if (!s->params->get_info(s->plugin, i, &p.info)) throw Exit{kFailed, "params.get_info failed"};
    const char* slash = strrchr(p.info.module, '/');
    p.symbol = slash ? slash + 1 : p.info.module;
    s->paramList.push_back(p);
  }
  if (o.listParams) {
    printf("id\tsymbol\tname\tmin\tdefault\tmax\tflags\n");
    for (const Param& p : s->paramList)
      printf("%u\t%s\t%s\t%.9g\t%.9g\t%.9g\t%s%s\n", p.info.id, p.symbol.c_str(), p.info.name, p.info.min_value,
             p.info.default_value, p.info.max_value, (p.info.flags & CLAP_PARAM_IS_STEPPED) ? "stepped " : "",
             (p.info.flags & CLAP_PARAM_IS_AUTOMATABLE) ? "automatable" : "");
    return 0;
  }
  if (o.check) checkRules(*s, descriptor);
  if (o.out.empty()) {
    if (o.check) {
      if (!o.quiet) fprintf(stderr, "claprender: %s keeps every rule checked\n", descriptor->id);
      return 0;
    }
    throw Exit{kUsage, "-o FILE.wav is needed"};
  }

  std::vector<Event> events;
  if (!o.eventsFile.empty()) {
    try {
      events = lv2render::parseEvents(readFile(o.eventsFile), o.rate, o.eventsFile);
    } catch (const lv2render::EventFileError& e) {
      throw Exit{kUsage, e.what()};
    }
  }
  int64_t total;
  try {
    total = lv2render::renderFrames(events, o.length, o.rate);
  } catch (const std::invalid_argument& e) {
    throw Exit{kUsage, std::string("--length: ") + e.what()};
  }

  // Starting values through flush, before activation.
  std::vector<std::pair<clap_id, double>> starting;
  for (const auto& set : o.sets) {
    const auto eq = set.find('=');
    if (eq == std::string::npos) throw Exit{kUsage, "--set SYMBOL=VALUE, not '" + set + "'"};
    starting.push_back({s->bySymbol(set.substr(0, eq)).info.id, parseValue(set.substr(eq + 1))});
  }
  if (!starting.empty()) {
    if (!s->params) throw Exit{kUsage, "the plug-in has no parameters"};
    s->flush(starting);
  }
  if (!o.loadState.empty()) {
    if (!s->state) throw Exit{kFailed, "the plug-in has no state extension"};
    std::ifstream in(o.loadState, std::ios::binary);
    if (!in) throw Exit{kUsage, "cannot read " + o.loadState};
    loadState(*s, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  std::vector<std::pair<int64_t, std::pair<clap_id, double>>> changes;
  std::vector<const Event*> messages;
  for (const auto& e : events) {
    switch (e.kind) {
      case Event::Kind::Port: changes.push_back({e.frame, {s->bySymbol(e.symbol).info.id, e.value}}); break;
      case Event::Kind::Midi: messages.push_back(&e); break;
      // A CLAP plug-in is activated on the main thread while no audio
      // thread runs it: not something one render can do mid-way.
      case Event::Kind::Activate: throw Exit{kUsage, "claprender does not play 'activate' events (lv2render does)"};
      // A state loads on the main thread: before the render, in file order.
      case Event::Kind::Patch: {
        if (e.frame != 0) throw Exit{kUsage, "claprender loads tuning files at time 0 only (lv2render at any time)"};
        if (!s->state) throw Exit{kFailed, "the plug-in has no state extension"};
        std::error_code ec;
        const std::string path = e.path.empty() ? "" : std::filesystem::absolute(e.path, ec).string();
        setState(*s, e.symbol, ec ? e.path : path);
        break;
      }
    }
  }
  if (!o.saveState.empty()) {
    if (!s->state) throw Exit{kFailed, "the plug-in has no state extension"};
    const std::vector<uint8_t> bytes = saveState(*s);
    std::ofstream out(o.saveState, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw Exit{kFailed, "cannot write " + o.saveState};
  }

  // The output channels: every channel of every output port, in order.
  const uint32_t ports = s->audioPorts->count(s->plugin, false);
  std::vector<clap_audio_buffer_t> outputs(ports);
  std::vector<std::vector<float>> channelData;
  std::vector<std::vector<float*>> channelPointers(ports);
  for (uint32_t i = 0; i < ports; ++i) {
    clap_audio_port_info_t info{};
    if (!s->audioPorts->get(s->plugin, i, false, &info)) throw Exit{kFailed, "audio_ports.get failed"};
    for (uint32_t c = 0; c < info.channel_count; ++c) channelData.emplace_back(maxBlock, 0.0f);
  }
  size_t next = 0;
  for (uint32_t i = 0; i < ports; ++i) {
    clap_audio_port_info_t info{};
    s->audioPorts->get(s->plugin, i, false, &info);
    for (uint32_t c = 0; c < info.channel_count; ++c) channelPointers[i].push_back(channelData[next++].data());
    outputs[i] = {channelPointers[i].data(), nullptr, info.channel_count, 0, 0};
  }
  const size_t channels = channelData.size();
  if (channels == 0) throw Exit{kFailed, "the plug-in has no audio output"};

  if (!s->plugin->activate(s->plugin, o.rate, static_cast<uint32_t>(minBlock), static_cast<uint32_t>(maxBlock)))
    throw Exit{kFailed, "activate failed"};
  s->active = true;

  std::vector<float> rendered(static_cast<size_t>(total) * channels);
  // Processing on an audio thread of its own, as in a host.
  std::string failure;
  std::thread audio([&] {
    s->host.audioThread = std::this_thread::get_id();
    if (!s->plugin->start_processing(s->plugin)) {
      failure = "start_processing failed";
      return;
    }
    EventList list;
    size_t nextChange = 0, nextMessage = 0, block = 0;
    int64_t frame = 0;
    while (frame < total) {
      for (; nextChange < changes.size() && changes[nextChange].first <= frame; ++nextChange)
        list.add(paramEvent(0, changes[nextChange].second.first, changes[nextChange].second.second));
      int64_t n = std::min<int64_t>(pattern[block++ % pattern.size()], total - frame);
      // As lv2render: a parameter change inside the run splits it there.
      if (nextChange < changes.size() && changes[nextChange].first < frame + n) n = changes[nextChange].first - frame;
      for (; nextMessage < messages.size() && messages[nextMessage]->frame < frame + n; ++nextMessage) {
        const Event& e = *messages[nextMessage];
        const auto at = static_cast<uint32_t>(e.frame - frame);
        const uint8_t status = e.midi.empty() ? 0 : e.midi[0] & 0xF0;
        if (o.noteEvents && e.midi.size() == 3 && (status == 0x90 || status == 0x80)) {
          clap_event_note_t note{};
          const bool on = status == 0x90 && e.midi[2] > 0;
          note.header = {sizeof(note), at, CLAP_CORE_EVENT_SPACE_ID,
                         static_cast<uint16_t>(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), 0};
          note.note_id = -1;
          note.port_index = 0;
          note.channel = static_cast<int16_t>(e.midi[0] & 0x0F);
          note.key = e.midi[1];
          note.velocity = e.midi[2] / 127.0;
          list.add(note);
        } else {
          clap_event_midi_t midi{};
          midi.header = {sizeof(midi), at, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
          midi.port_index = 0;
          for (size_t k = 0; k < e.midi.size() && k < 3; ++k) midi.data[k] = e.midi[k];
          list.add(midi);
        }
      }
      for (auto& buffer : channelData) std::fill(buffer.begin(), buffer.begin() + n, 0.0f);
      clap_process_t process{};
      process.steady_time = frame;
      process.frames_count = static_cast<uint32_t>(n);
      process.audio_outputs = outputs.data();
      process.audio_outputs_count = ports;
      process.in_events = &list.clap;
      process.out_events = &kDropEvents;
      // A run of 0 frames is not processed: its parameter events wait for
      // the next run, as lv2render's port values do.
      if (n == 0) continue;
      if (s->plugin->process(s->plugin, &process) == CLAP_PROCESS_ERROR) {
        failure = "process returned an error";
        break;
      }
      list.clear();
      for (size_t c = 0; c < channels; ++c)
        for (int64_t k = 0; k < n; ++k) rendered[(frame + k) * channels + c] = channelData[c][k];
      frame += n;
    }
    s->plugin->stop_processing(s->plugin);
  });
  audio.join();
  if (!failure.empty()) throw Exit{kFailed, failure};
  s->plugin->deactivate(s->plugin);
  s->active = false;

  writeWav(o.out, rendered, static_cast<int>(channels), o.rate);
  if (!o.quiet) {
    for (size_t c = 0; c < channels; ++c) {
      float peak = 0.0f;
      size_t nonFinite = 0;
      for (size_t k = c; k < rendered.size(); k += channels) {
        if (!std::isfinite(rendered[k]))
          ++nonFinite;
        else
          peak = std::max(peak, std::fabs(rendered[k]));
      }
      fprintf(stderr, "claprender: channel %zu: peak %.2f dBFS, %zu non-finite samples\n", c,
              20.0 * std::log10(std::max(peak, 1e-30f)), nonFinite);
    }
  }
  return 0;
}

const char kUsageText[] = R"(claprender FILE.clap [EVENTS] -o OUT.wav [options]
  renders a CLAP plug-in offline, playing timed MIDI events, to a float WAV file
  --id ID          the plug-in in the file (default: the first)
  --sr RATE        sample rate, Hz (default 44100)
  --blocks LIST    block sizes run after run, cycling: 64, or 1,37,4096 (default 64)
  --length LEN     signal to compute: 2, 2s, 250ms, 88200smp (default: last event + 2 s)
  --set SYM=VALUE  a parameter's value from the start (by symbol or id; repeatable)
  --note-events    note-ons and -offs as CLAP note events (default: MIDI events)
  --check          check CLAP's rules first (descriptor, ports, parameters, state)
  --params         list the parameters and stop
  --load-state F   load the state stream in F (as --save-state wrote it) first
  --save-state F   write the plug-in's state stream to F before the render
  -q, --quiet      no summary lines
Event file: as lv2render's; "TIME port SYMBOL VALUE" sets the parameter whose
module path ends in SYMBOL; "0 scale PATH" and "0 keymap PATH" set the
plug-in's state of that name through a state load, before the render.
Exit status: 0 done, 1 could not load or run, or a rule broken, 2 bad command line.
)";

Options parseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Exit{kUsage, a + " needs a value"};
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      fputs(kUsageText, stdout);
      exit(0);
    } else if (a == "-o" || a == "--out") {
      o.out = value();
    } else if (a == "--id") {
      o.id = value();
    } else if (a == "--sr") {
      o.rate = parseValue(value());
    } else if (a == "--blocks") {
      o.blocks = value();
    } else if (a == "--length") {
      o.length = value();
    } else if (a == "--set") {
      o.sets.push_back(value());
    } else if (a == "--note-events") {
      o.noteEvents = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--save-state") {
      o.saveState = value();
    } else if (a == "--load-state") {
      o.loadState = value();
    } else if (a == "--params") {
      o.listParams = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      throw Exit{kUsage, "unknown option " + a};
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) throw Exit{kUsage, "one plug-in file and at most one event file"};
  o.file = positional[0];
  if (positional.size() == 2) o.eventsFile = positional[1];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseArgs(argc, argv));
  } catch (const Exit& e) {
    fprintf(stderr, "claprender: %s\n", e.message.c_str());
    return e.status;
  }
}
