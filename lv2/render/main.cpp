// lv2render: an offline LV2 host. Loads one plug-in by URI, sets its control
// inputs, plays timed MIDI events and port changes from an event file
// (EventFile.h) at a chosen sample rate and block pattern, and writes every
// audio output to a 32-bit float WAV file, one channel per output in port
// order. The file is written as it is rendered, through maxhost's writer
// (RF64 beyond 4 GiB), under a part name renamed at the end. The tests drive
// the plug-ins through it the way a DAW would.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <stdarg.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "EventFile.h"
#include "FloatWavFile.h"
#include "Interrupt.h"
#include "Platform.h"

namespace fs = std::filesystem;

namespace {

using lv2render::Event;

// Exit statuses: what the caller did wrong is 2, what failed to run is 1.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Exit {
  int status;
  std::string message;
};

// Bytes of the MIDI sequence handed to the plug-in per run: room for tens of
// thousands of events at one frame, for the flood tests.
constexpr uint32_t kSequenceBytes = 1u << 20;
// Bytes of an atom output's buffer (a plug-in that reports events back).
constexpr uint32_t kAtomOutputBytes = 1u << 16;
// The widest block the host hands over.
constexpr int kMaxBlock = 1 << 16;
// Largest event file read, bytes: far past any written by hand or by a
// test (a million events), and a bound on what an endless input (a device,
// a FIFO that never closes) takes before it is refused.
constexpr size_t kMaxEventFileBytes = size_t{16} << 20;
// Samples (all outputs) gathered before they are written.
constexpr size_t kBatchSamples = 16384;

// urid:map and urid:unmap: every URI gets the next number, for good.
struct UridTable {
  std::unordered_map<std::string, LV2_URID> ids;
  std::vector<std::string> uris{""};  // URID 0 is no URI

  LV2_URID map(const char* uri) {
    const auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(uris.size()));
    if (added) uris.emplace_back(uri);
    return it->second;
  }
  const char* unmap(LV2_URID id) const { return id > 0 && id < uris.size() ? uris[id].c_str() : nullptr; }

  static LV2_URID mapCallback(LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*>(h)->map(uri); }
  static const char* unmapCallback(LV2_URID_Unmap_Handle h, LV2_URID id) {
    return static_cast<UridTable*>(h)->unmap(id);
  }
};

// log:log: a plug-in's lines go to standard error, with their kind.
struct Logger {
  UridTable* urids;
  static int vprint(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
    const char* kind = static_cast<Logger*>(h)->urids->unmap(type);
    const char* hash = kind ? strrchr(kind, '#') : nullptr;
    fprintf(stderr, "lv2render: plug-in %s: ", hash ? hash + 1 : "log");
    return vfprintf(stderr, fmt, ap);
  }
  static int print(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vprint(h, type, fmt, ap);
    va_end(ap);
    return n;
  }
};

enum class Kind { Control, Audio, Atom, Cv, Other };

struct Port {
  uint32_t index;
  std::string symbol;
  Kind kind;
  bool input;
  float lo, def, hi;  // NaN where the description gives none
  bool integer, toggled;
  float value = 0.0f;           // a control port's buffer
  std::vector<float> samples;   // an audio or CV port's buffer
  std::vector<uint64_t> atoms;  // an atom port's buffer (8-byte aligned)
};

struct Options {
  std::string uri;
  std::vector<std::string> bundles;
  std::string eventsFile;
  std::string out;
  double rate = 44100.0;
  std::string blocks = "64";
  std::string length;
  std::vector<std::string> sets;
  bool listPorts = false;
  bool quiet = false;
  std::string saveState, restoreState;
};

std::vector<int> parseBlocks(const std::string& text) {
  try {
    return lv2render::parseBlockPattern(text, kMaxBlock);
  } catch (const std::invalid_argument& e) {
    throw Exit{kUsage, e.what()};
  }
}

// An Exit for a signal that came while `what` was under way, if one came.
void stopIfInterrupted(const std::string& what) {
  if (const int signal = maxhost::interruptSignal())
    throw Exit{128 + signal, std::string("interrupted by ") + maxhost::signalName(signal) + " while " + what};
}

// The whole event file, up to kMaxEventFileBytes. A folder is refused by
// name (reading one fails differently per system, or not at all).
std::string readEventFile(const std::string& path) {
  const auto cannot = [&](const std::string& why) {
    return Exit{kUsage, "cannot read event file " + path + ": " + why};
  };
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw cannot(strerror(EISDIR));
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    const int why = errno;
    stopIfInterrupted("opening the event file " + path);
    throw cannot(strerror(why));
  }
  std::string text;
  char buffer[65536];
  bool tooLong = false;
  for (size_t n; !tooLong && (n = fread(buffer, 1, sizeof buffer, in)) > 0;) {
    tooLong = n > kMaxEventFileBytes - text.size();
    if (!tooLong) text.append(buffer, n);
  }
  const int why = ferror(in) ? errno : 0;
  fclose(in);
  stopIfInterrupted("reading the event file " + path);
  if (tooLong) throw cannot("more than " + std::to_string(kMaxEventFileBytes >> 20) + " MiB (an event file is text)");
  if (why != 0) throw cannot(strerror(why));
  return text;
}

// The path of a file: URI, or empty.
std::string pathOfUri(const LilvNode* uri) {
  if (uri == nullptr || !lilv_node_is_uri(uri)) return {};
  char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
  if (path == nullptr) return {};
  std::string text = path;
  lilv_free(path);
  return text;
}

// An output that is one of the inputs would be overwritten under the host:
// the plug-in's library is mapped while it runs (a crash, and a plug-in
// destroyed), its description or the event file would be lost.
void checkNotAnInput(const std::string& out, const std::string& eventsFile, const LilvPlugin* plugin) {
  std::error_code ec;
  const auto same = [&](const std::string& input) { return !input.empty() && fs::equivalent(out, input, ec); };
  if (same(eventsFile)) throw Exit{kUsage, "-o: '" + out + "' is the event file (write the samples elsewhere)"};
  const std::string library = pathOfUri(lilv_plugin_get_library_uri(plugin));
  if (same(library))
    throw Exit{kUsage, "-o: '" + out + "' is the plug-in's library " + library + " (write the samples elsewhere)"};
  const LilvNodes* data = lilv_plugin_get_data_uris(plugin);
  LILV_FOREACH(nodes, i, data) {
    const std::string description = pathOfUri(lilv_nodes_get(data, i));
    if (same(description))
      throw Exit{kUsage,
                 "-o: '" + out + "' is the plug-in's description " + description + " (write the samples elsewhere)"};
  }
}

// The WAV file of a render, written as it is rendered. A regular file named
// by the user (or none yet) is written as NAME.PID.part in the same folder
// and renamed over NAME when the render is whole: a reader sees the old file
// or one whole render, never a part. A link or a device is written through.
class WavOutput {
 public:
  WavOutput(const std::string& target, int channels, double rate, uint64_t frames) : target_(target) {
    if (maxhost::isReplaceableFile(target)) temporary_ = target + "." + std::to_string(maxhost::processId()) + ".part";
    const std::string& path = temporary_.empty() ? target : temporary_;
    if (!wav_.open(path.c_str(), channels, static_cast<uint32_t>(std::lround(rate)), frames)) {
      const int why = wav_.error();
      discard();
      stopIfInterrupted("opening " + target);
      throw Exit{kFailed, "cannot write " + target + ": " + strerror(why)};
    }
  }
  ~WavOutput() { discard(); }
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  void write(const float* interleaved, uint64_t frames) { wav_.writeFrames(interleaved, frames); }
  bool failed() const { return wav_.error() != 0; }
  // Finishes the file and puts it in place; Exit with the system's reason
  // when a write failed, the partial file removed.
  void finish() {
    int why = wav_.finish() ? 0 : wav_.error();
    if (why == 0 && !temporary_.empty()) {
      std::error_code ec;
      fs::rename(temporary_, target_, ec);
      why = ec.value();
    }
    if (why == 0) {
      temporary_.clear();
      return;
    }
    std::string message = "cannot write " + target_ + ": " + strerror(why);
    if (!temporary_.empty()) message += " (the partial file is removed)";
    discard();
    throw Exit{kFailed, message};
  }
  // A render stopped short: the part file goes, and what NAME held stays.
  // Written through a link or a device, the header is made true for what
  // was written. Says which.
  std::string stop() {
    if (temporary_.empty()) {
      wav_.finish();
      return target_ + " holds what was rendered";
    }
    discard();
    return "the partial file is removed, " + target_ + " left as it was";
  }

 private:
  void discard() {
    wav_.abandon();
    std::error_code ec;
    if (!temporary_.empty()) fs::remove(temporary_, ec);
    temporary_.clear();
  }

  std::string target_;
  std::string temporary_;  // the file written, renamed to target_ at the end; empty: target_ itself
  maxhost::FloatWavFile wav_;
};

// The world, the plug-in and its instance, freed in reverse.
struct Session {
  LilvWorld* world = lilv_world_new();
  LilvInstance* instance = nullptr;
  ~Session() {
    if (instance) lilv_instance_free(instance);
    lilv_world_free(world);
  }
};

// work:schedule, worked through at once: the requests of a run are worked
// after it (and any they lead to), their responses delivered before the
// next run, so a render does not depend on a thread's timing.
struct Worker {
  std::vector<std::vector<uint8_t>> requests, responses;

  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Worker*>(h)->requests.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Worker*>(h)->responses.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  void afterRun(LilvInstance* instance, const LV2_Worker_Interface* worker) {
    if (worker == nullptr) return;
    LV2_Handle handle = lilv_instance_get_handle(instance);
    while (!requests.empty() || !responses.empty()) {
      const auto work = std::move(requests);
      requests.clear();
      for (const auto& r : work) worker->work(handle, respond, this, static_cast<uint32_t>(r.size()), r.data());
      const auto answers = std::move(responses);
      responses.clear();
      for (const auto& r : answers) worker->work_response(handle, static_cast<uint32_t>(r.size()), r.data());
    }
    if (worker->end_run) worker->end_run(handle);
  }
};

// Frees a lilv node when it leaves scope.
struct Node {
  LilvNode* node;
  explicit Node(LilvNode* n) : node(n) {}
  ~Node() { lilv_node_free(node); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  operator const LilvNode*() const { return node; }
};

std::vector<Port> describePorts(LilvWorld* world, const LilvPlugin* plugin) {
  Node input(lilv_new_uri(world, LV2_CORE__InputPort));
  Node control(lilv_new_uri(world, LV2_CORE__ControlPort));
  Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
  Node cv(lilv_new_uri(world, LV2_CORE__CVPort));
  Node atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
  Node integer(lilv_new_uri(world, LV2_CORE__integer));
  Node toggled(lilv_new_uri(world, LV2_CORE__toggled));
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  std::vector<float> lo(count), hi(count), def(count);
  lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), def.data());
  std::vector<Port> ports;
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
    Kind kind = Kind::Other;
    if (lilv_port_is_a(plugin, p, control))
      kind = Kind::Control;
    else if (lilv_port_is_a(plugin, p, audio))
      kind = Kind::Audio;
    else if (lilv_port_is_a(plugin, p, atom))
      kind = Kind::Atom;
    else if (lilv_port_is_a(plugin, p, cv))
      kind = Kind::Cv;
    ports.push_back(Port{i,
                         lilv_node_as_string(lilv_port_get_symbol(plugin, p)),
                         kind,
                         lilv_port_is_a(plugin, p, input),
                         lo[i],
                         def[i],
                         hi[i],
                         lilv_port_has_property(plugin, p, integer),
                         lilv_port_has_property(plugin, p, toggled),
                         0.0f,
                         {},
                         {}});
  }
  return ports;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Control: return "control";
    case Kind::Audio: return "audio";
    case Kind::Atom: return "atom";
    case Kind::Cv: return "cv";
    default: return "other";
  }
}

Port& portBySymbol(std::vector<Port>& ports, const std::string& symbol) {
  for (auto& p : ports)
    if (p.symbol == symbol && p.kind == Kind::Control && p.input) return p;
  throw Exit{kUsage, "no control input called '" + symbol + "'"};
}

float parseValue(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw Exit{kUsage, "not a number: '" + text + "'"};
  return static_cast<float>(v);
}

// The tuning files' patch messages: a patch:Set of a path into the input
// sequence, and the patch:Set reports of an atom output printed.
struct Patching {
  LV2_URID set, property, value, path, urid, object, sequence;
  LV2_URID scale, keymap;
  explicit Patching(UridTable& u)
      : set(u.map(LV2_PATCH__Set)),
        property(u.map(LV2_PATCH__property)),
        value(u.map(LV2_PATCH__value)),
        path(u.map(LV2_ATOM__Path)),
        urid(u.map(LV2_ATOM__URID)),
        object(u.map(LV2_ATOM__Object)),
        sequence(u.map(LV2_ATOM__Sequence)),
        scale(u.map("http://physical-instruments.example/lv2#scale")),
        keymap(u.map("http://physical-instruments.example/lv2#keymap")) {}

  bool forge(LV2_Atom_Forge& f, const Event& e, int64_t time) const {
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_frame_time(&f, time) || !lv2_atom_forge_object(&f, &frame, 0, set)) return false;
    const bool ok = lv2_atom_forge_key(&f, property) && lv2_atom_forge_urid(&f, e.symbol == "scale" ? scale : keymap) &&
                    lv2_atom_forge_key(&f, value) &&
                    lv2_atom_forge_path(&f, e.path.c_str(), static_cast<uint32_t>(e.path.size()));
    lv2_atom_forge_pop(&f, &frame);
    return ok;
  }

  // Every patch:Set on `port` after a run: "lv2render: at FRAME, the
  // plug-in sets PROPERTY to VALUE" on standard error.
  void report(const Port& port, int64_t at, const UridTable& urids) const {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(port.atoms.data());
    if (seq->atom.type != sequence || seq->atom.size + sizeof(LV2_Atom) > kAtomOutputBytes) return;
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
      if (ev->body.type != object) continue;
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (obj->body.otype != set) continue;
      const LV2_Atom* p = nullptr;
      const LV2_Atom* v = nullptr;
      lv2_atom_object_get(obj, property, &p, value, &v, 0);
      if (p == nullptr || v == nullptr || p->type != urid) continue;
      const char* name = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(p)->body);
      const std::string text = v->type == path
                                   ? std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(v)),
                                                 strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(v)), v->size))
                                   : std::string("(not a path)");
      fprintf(stderr, "lv2render: at %lld, the plug-in sets %s to \"%s\"\n",
              static_cast<long long>(at + ev->time.frames), name ? name : "?", text.c_str());
    }
  }
};

void restoreState(LilvWorld* world, LilvInstance* instance, LV2_URID_Map* map, const LV2_Feature* const* features,
                  const std::string& file) {
  std::string text;
  {
    FILE* in = fopen(file.c_str(), "rb");
    if (in == nullptr) throw Exit{kUsage, "--restore-state: cannot read " + file + ": " + strerror(errno)};
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() < kMaxEventFileBytes;)
      text.append(buffer, n);
    fclose(in);
  }
  LilvState* state = lilv_state_new_from_string(world, map, text.c_str());
  if (state == nullptr) throw Exit{kUsage, "--restore-state: " + file + " is no plug-in state"};
  lilv_state_restore(state, instance, nullptr, nullptr, 0, features);
  lilv_state_free(state);
}

void saveState(LilvWorld* world, const LilvPlugin* plugin, LilvInstance* instance, LV2_URID_Map* map,
               LV2_URID_Unmap* unmap, const LV2_Feature* const* features, const std::string& file) {
  LilvState* state = lilv_state_new_from_instance(plugin, instance, map, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, 0, features);
  if (state == nullptr) throw Exit{kFailed, "--save-state: the plug-in gave no state"};
  char* text = lilv_state_to_string(world, map, unmap, state, "urn:lv2render:state", nullptr);
  lilv_state_free(state);
  if (text == nullptr) throw Exit{kFailed, "--save-state: the state cannot be written as text"};
  FILE* out = fopen(file.c_str(), "wb");
  const bool written = out != nullptr && fputs(text, out) >= 0;
  const bool closed = out != nullptr && fclose(out) == 0;
  lilv_free(text);
  if (!written || !closed) throw Exit{kFailed, "--save-state: cannot write " + file};
}

int run(const Options& o) {
  if (!(o.rate >= 1000.0 && o.rate <= 768000.0)) throw Exit{kUsage, "--sr: a rate from 1000 to 768000 Hz"};
  const std::vector<int> pattern = parseBlocks(o.blocks);
  const int maxBlock = *std::max_element(pattern.begin(), pattern.end());
  const int minBlock = *std::min_element(pattern.begin(), pattern.end());

  Session s;
  if (o.bundles.empty()) {
    lilv_world_load_all(s.world);
  } else {
    for (const auto& dir : o.bundles) {
      std::string path = dir;
      if (path.empty() || path.back() != '/') path += '/';
      Node bundle(lilv_new_file_uri(s.world, nullptr, path.c_str()));
      lilv_world_load_bundle(s.world, bundle);
    }
  }
  Node uri(lilv_new_uri(s.world, o.uri.c_str()));
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(s.world), uri);
  if (plugin == nullptr) throw Exit{kUsage, "no plug-in " + o.uri + " found"};

  std::vector<Port> ports = describePorts(s.world, plugin);
  if (o.listPorts) {
    printf("index\tsymbol\tkind\tdirection\tmin\tdefault\tmax\tproperties\n");
    for (const auto& p : ports)
      printf("%u\t%s\t%s\t%s\t%.9g\t%.9g\t%.9g\t%s%s\n", p.index, p.symbol.c_str(), kindName(p.kind),
             p.input ? "input" : "output", p.lo, p.def, p.hi, p.integer ? "integer " : "", p.toggled ? "toggled" : "");
    return 0;
  }
  if (o.out.empty()) throw Exit{kUsage, "-o FILE.wav is needed"};
  checkNotAnInput(o.out, o.eventsFile, plugin);

  std::vector<Event> events;
  if (!o.eventsFile.empty()) {
    try {
      events = lv2render::parseEvents(readEventFile(o.eventsFile), o.rate, o.eventsFile);
    } catch (const lv2render::EventFileError& e) {
      throw Exit{kUsage, e.what()};
    }
  }
  // A tuning file's path is relative to the event file's folder.
  for (auto& e : events) {
    if (e.kind == Event::Kind::Patch && !e.path.empty() && fs::path(e.path).is_relative())
      e.path = (fs::absolute(o.eventsFile).parent_path() / e.path).lexically_normal().string();
  }
  int64_t total;
  try {
    total = lv2render::renderFrames(events, o.length, o.rate);
  } catch (const std::invalid_argument& e) {
    throw Exit{kUsage, std::string("--length: ") + e.what()};
  }

  // Starting values: the description's default, else its minimum, else 0;
  // then --set.
  for (auto& p : ports) {
    if (p.kind != Kind::Control) continue;
    p.value = !std::isnan(p.def) ? p.def : !std::isnan(p.lo) ? p.lo : 0.0f;
  }
  for (const auto& set : o.sets) {
    const auto eq = set.find('=');
    if (eq == std::string::npos) throw Exit{kUsage, "--set SYMBOL=VALUE, not '" + set + "'"};
    portBySymbol(ports, set.substr(0, eq)).value = parseValue(set.substr(eq + 1));
  }
  // Port changes, MIDI messages and re-activations, each in time order,
  // with their own cursors.
  std::vector<std::pair<int64_t, std::pair<Port*, float>>> changes;
  std::vector<const Event*> messages;
  std::vector<int64_t> activations;
  for (const auto& e : events) {
    switch (e.kind) {
      case Event::Kind::Port: changes.push_back({e.frame, {&portBySymbol(ports, e.symbol), e.value}}); break;
      case Event::Kind::Midi: messages.push_back(&e); break;
      case Event::Kind::Activate: activations.push_back(e.frame); break;
      case Event::Kind::Patch: messages.push_back(&e); break;
    }
  }

  // The features: urid:map and unmap, log, and the options (rate and block
  // lengths), with the promise that blocks stay within them.
  UridTable urids;
  Logger logger{&urids};
  LV2_URID_Map map{&urids, UridTable::mapCallback};
  LV2_URID_Unmap unmap{&urids, UridTable::unmapCallback};
  LV2_Log_Log log{&logger, Logger::print, Logger::vprint};
  const float rateOption = static_cast<float>(o.rate);
  const int32_t maxOption = maxBlock, minOption = minBlock, nominalOption = pattern.front();
  const LV2_URID atomInt = urids.map(LV2_ATOM__Int), atomFloat = urids.map(LV2_ATOM__Float);
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &rateOption},
      {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &maxOption},
      {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &minOption},
      {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atomInt, &nominalOption},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
  LV2_Feature logFeature{LV2_LOG__log, &log};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  Worker worker;
  LV2_Worker_Schedule schedule{&worker, Worker::schedule};
  LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
  const LV2_Feature* features[] = {&mapFeature,     &unmapFeature,    &logFeature, &optionsFeature,
                                   &boundedFeature, &scheduleFeature, nullptr};

  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  LILV_FOREACH(nodes, i, required) {
    const char* need = lilv_node_as_uri(lilv_nodes_get(required, i));
    bool have = false;
    for (const LV2_Feature* const* f = features; *f; ++f) have = have || strcmp((*f)->URI, need) == 0;
    if (!have) {
      lilv_nodes_free(required);
      throw Exit{kFailed, o.uri + " needs the feature " + need + ", which this host does not provide"};
    }
  }
  lilv_nodes_free(required);

  s.instance = lilv_plugin_instantiate(plugin, o.rate, features);
  if (s.instance == nullptr) throw Exit{kFailed, "cannot instantiate " + o.uri};

  const LV2_URID midiEvent = urids.map(LV2_MIDI__MidiEvent);
  const LV2_URID chunk = urids.map(LV2_ATOM__Chunk);
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, &map);
  std::vector<Port*> audioOut, sequencesIn, atomsOut;
  for (auto& p : ports) {
    void* buffer = nullptr;
    switch (p.kind) {
      case Kind::Control: buffer = &p.value; break;
      case Kind::Audio:
      case Kind::Cv:
        p.samples.assign(maxBlock, 0.0f);
        buffer = p.samples.data();
        if (p.kind == Kind::Audio && !p.input) audioOut.push_back(&p);
        break;
      case Kind::Atom:
        p.atoms.assign((p.input ? kSequenceBytes : kAtomOutputBytes) / sizeof(uint64_t), 0);
        buffer = p.atoms.data();
        (p.input ? sequencesIn : atomsOut).push_back(&p);
        break;
      default: break;  // left unconnected (null), which LV2 allows for no kind we know of
    }
    lilv_instance_connect_port(s.instance, p.index, buffer);
  }
  if (audioOut.empty()) throw Exit{kFailed, o.uri + " has no audio output"};

  const size_t channels = audioOut.size();
  WavOutput output(o.out, static_cast<int>(channels), o.rate, static_cast<uint64_t>(total));
  // Frames gathered before they are written, and each output's level.
  const size_t batchFrames = std::max<size_t>(kBatchSamples / channels, 1);
  std::vector<float> pending;
  pending.reserve((batchFrames + static_cast<size_t>(maxBlock)) * channels);
  std::vector<float> peak(channels, 0.0f);
  std::vector<uint64_t> nonFinite(channels, 0);
  const auto* workerInterface =
      static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(s.instance, LV2_WORKER__interface));
  if (!o.restoreState.empty()) restoreState(s.world, s.instance, &map, features, o.restoreState);
  const Patching patching(urids);
  lilv_instance_activate(s.instance);
  size_t nextChange = 0, nextMessage = 0, nextActivation = 0;
  size_t block = 0;
  int64_t frame = 0;
  // Runs until every frame is computed, a signal comes or a write fails; a
  // 0 in the pattern is a run of 0 frames, delivered as such (events wait
  // for the next run that has frames).
  while (frame < total && !maxhost::interrupted() && !output.failed()) {
    for (; nextActivation < activations.size() && activations[nextActivation] <= frame; ++nextActivation) {
      lilv_instance_deactivate(s.instance);
      lilv_instance_activate(s.instance);
    }
    for (; nextChange < changes.size() && changes[nextChange].first <= frame; ++nextChange)
      changes[nextChange].second.first->value = changes[nextChange].second.second;
    int64_t n = std::min<int64_t>(pattern[block++ % pattern.size()], total - frame);
    // A port change or a re-activation inside the run splits it there, so
    // that it takes effect at its frame whatever the block pattern.
    if (nextChange < changes.size() && changes[nextChange].first < frame + n) n = changes[nextChange].first - frame;
    if (nextActivation < activations.size() && activations[nextActivation] < frame + n)
      n = activations[nextActivation] - frame;
    for (Port* p : sequencesIn) {
      lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(p->atoms.data()), kSequenceBytes);
      LV2_Atom_Forge_Frame seq;
      lv2_atom_forge_sequence_head(&forge, &seq, 0);
      for (size_t i = nextMessage; i < messages.size() && messages[i]->frame < frame + n; ++i) {
        const Event& e = *messages[i];
        if (e.kind == Event::Kind::Patch) {
          if (!patching.forge(forge, e, e.frame - frame))
            throw Exit{kFailed, "too many events in one run for the sequence buffer"};
          continue;
        }
        const auto size = static_cast<uint32_t>(e.midi.size());
        if (!lv2_atom_forge_frame_time(&forge, e.frame - frame) || !lv2_atom_forge_atom(&forge, size, midiEvent) ||
            !lv2_atom_forge_write(&forge, e.midi.data(), size))
          throw Exit{kFailed, "too many events in one run for the sequence buffer"};
      }
      lv2_atom_forge_pop(&forge, &seq);
    }
    for (Port* p : atomsOut) {
      auto* atom = reinterpret_cast<LV2_Atom*>(p->atoms.data());
      atom->size = kAtomOutputBytes - sizeof(LV2_Atom);
      atom->type = chunk;
    }
    lilv_instance_run(s.instance, static_cast<uint32_t>(n));
    for (Port* p : atomsOut) patching.report(*p, frame, urids);
    worker.afterRun(s.instance, workerInterface);
    while (nextMessage < messages.size() && messages[nextMessage]->frame < frame + n) ++nextMessage;
    const size_t start = pending.size();
    pending.resize(start + static_cast<size_t>(n) * channels);
    for (size_t c = 0; c < channels; ++c) {
      const float* v = audioOut[c]->samples.data();
      for (int64_t k = 0; k < n; ++k) {
        pending[start + static_cast<size_t>(k) * channels + c] = v[k];
        if (!std::isfinite(v[k]))
          ++nonFinite[c];
        else
          peak[c] = std::max(peak[c], std::fabs(v[k]));
      }
    }
    if (pending.size() >= batchFrames * channels) {
      output.write(pending.data(), pending.size() / channels);
      pending.clear();
    }
    frame += n;
  }
  if (!o.saveState.empty()) saveState(s.world, plugin, s.instance, &map, &unmap, features, o.saveState);
  lilv_instance_deactivate(s.instance);

  if (const int signal = maxhost::interruptSignal()) {
    fprintf(stderr, "lv2render: interrupted by %s after %lld of %lld frames; %s\n", maxhost::signalName(signal),
            static_cast<long long>(frame), static_cast<long long>(total), output.stop().c_str());
    return 128 + signal;
  }
  if (!output.failed()) output.write(pending.data(), pending.size() / channels);
  output.finish();
  if (!o.quiet) {
    for (size_t c = 0; c < channels; ++c)
      fprintf(stderr, "lv2render: %s: peak %.2f dBFS, %llu non-finite samples\n", audioOut[c]->symbol.c_str(),
              20.0 * std::log10(std::max(peak[c], 1e-30f)), static_cast<unsigned long long>(nonFinite[c]));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"lv2render: renders an LV2 plug-in offline, playing timed MIDI events, to a float WAV file"};
  app.add_option("uri", o.uri, "the plug-in's URI")->required();
  app.add_option("events", o.eventsFile, "event file (see below); none: only the ports' values play");
  app.add_option("-o,--out", o.out, "output file, 32-bit float WAV, one channel per audio output");
  app.add_option("--bundle", o.bundles, "load this bundle folder only (repeatable); default: every bundle on LV2_PATH")
      ->allow_extra_args(false);
  app.add_option("--sr", o.rate, "sample rate, Hz (default 44100)");
  app.add_option("--blocks", o.blocks, "block sizes run after run, cycling: 64, or 1,37,4096 (0 allowed; default 64)");
  app.add_option("--length", o.length, "signal to compute: 2, 2s, 250ms, 88200smp (default: last event + 2 s)");
  app.add_option("--set", o.sets, "SYMBOL=VALUE: a control input's value from the start (repeatable)")
      ->allow_extra_args(false);
  app.add_flag("--ports", o.listPorts, "list the plug-in's ports and stop");
  app.add_flag("-q,--quiet", o.quiet, "no summary lines");
  app.add_option("--restore-state", o.restoreState,
                 "the plug-in's state from FILE (Turtle, as --save-state writes it)");
  app.add_option("--save-state", o.saveState, "the plug-in's state at the end of the render to FILE (Turtle)");
  app.footer(R"(Event file: one event a line, '#' starts a comment.
  TIME on NOTE VEL [CH]   TIME off NOTE [VEL [CH]]   TIME cc NUM VAL [CH]
  TIME bend VALUE [CH] (-8192..8191)   TIME midi BYTE... (1 to 3, 0x.. hex)
  TIME port SYMBOL VALUE  (a control input from TIME on; the run is split there)
  TIME scale PATH, TIME keymap PATH  (a patch:Set of the plug-in's Scala scale
                  or keyboard map; loaded after that run; PATH one word,
                  relative to the event file's folder, '-' for none)
  TIME activate  (deactivate() then activate() at TIME, the run split there;
                  MIDI at the same frame comes after it)
TIME: 0.5 or 0.5s (seconds), 250ms, 1024smp (frame). Numbers are decimal (060
is sixty); CH 1..16, default 1. A UTF-8 byte-order mark is skipped.
Output: written as it is rendered to OUT.PID.part, renamed to OUT when whole
(RF64 beyond 4 GiB); an output that is the event file or the plug-in's own
file is refused. After a failed write or a signal no part file is left and
OUT keeps what it held.
Exit status: 0 done, 1 could not load, run or write, 2 bad command line or
event file, 128+N stopped by signal N (130 SIGINT, 143 SIGTERM).)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsage;
  }
  maxhost::catchInterrupts();
  try {
    return run(o);
  } catch (const Exit& e) {
    fprintf(stderr, "lv2render: %s\n", e.message.c_str());
    return e.status;
  }
}
