// lv2render: an offline LV2 host. Loads one plug-in by URI, sets its control
// inputs, plays timed MIDI events and port changes from an event file
// (EventFile.h) at a chosen sample rate and block pattern, and writes every
// audio output to a 32-bit float WAV file, one channel per output in port
// order. The tests drive the plug-ins through it the way a DAW would.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <stdarg.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "EventFile.h"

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
// Signal after the last event when --length is not given.
constexpr double kRingOutSeconds = 2.0;
// The widest block the host hands over.
constexpr int kMaxBlock = 1 << 16;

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
};

std::vector<int> parseBlocks(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long n = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || n < 0 || n > kMaxBlock)
      throw Exit{kUsage, "--blocks: '" + item + "' is not a block size 0.." + std::to_string(kMaxBlock)};
    sizes.push_back(static_cast<int>(n));
  }
  if (sizes.empty() || *std::max_element(sizes.begin(), sizes.end()) == 0)
    throw Exit{kUsage, "--blocks: at least one size above 0 is needed"};
  return sizes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exit{kUsage, "cannot read event file " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The world, the plug-in and its instance, freed in reverse.
struct Session {
  LilvWorld* world = lilv_world_new();
  LilvInstance* instance = nullptr;
  ~Session() {
    if (instance) lilv_instance_free(instance);
    lilv_world_free(world);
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

void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(rate));
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw Exit{kFailed, "cannot write " + path + ": " + sf_strerror(nullptr)};
  // No PEAK chunk: it carries a time stamp, and equal renders should give
  // equal files.
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
  const sf_count_t written = sf_writef_float(f, interleaved.data(), frames);
  const int closed = sf_close(f);
  if (written != frames || closed != 0) throw Exit{kFailed, "cannot write " + path};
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
    total = o.length.empty() ? (events.empty() ? 0 : events.back().frame) +
                                   static_cast<int64_t>(std::lround(kRingOutSeconds * o.rate))
                             : lv2render::parseFrames(o.length, o.rate);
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
  // Port changes and MIDI messages, each in time order, with their own
  // cursors.
  std::vector<std::pair<int64_t, std::pair<Port*, float>>> changes;
  std::vector<const Event*> messages;
  std::vector<int64_t> activations;
  for (const auto& e : events) {
    if (e.isPort)
      changes.push_back({e.frame, {&portBySymbol(ports, e.symbol), e.value}});
    else if (e.isActivate)
      activations.push_back(e.frame);
    else
      messages.push_back(&e);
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
  const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &logFeature, &optionsFeature, &boundedFeature, nullptr};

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
  std::vector<float> rendered(static_cast<size_t>(total) * channels);
  lilv_instance_activate(s.instance);
  size_t nextChange = 0, nextMessage = 0, nextActivation = 0;
  size_t block = 0;
  int64_t frame = 0;
  // Runs until every frame is computed; a 0 in the pattern is a run of 0
  // frames, delivered as such (events wait for the next run that has frames).
  while (frame < total) {
    for (; nextChange < changes.size() && changes[nextChange].first <= frame; ++nextChange)
      changes[nextChange].second.first->value = changes[nextChange].second.second;
    // A restart comes before the MIDI messages of its frame: they play on
    // the restarted plug-in.
    for (; nextActivation < activations.size() && activations[nextActivation] <= frame; ++nextActivation) {
      lilv_instance_deactivate(s.instance);
      lilv_instance_activate(s.instance);
    }
    int64_t n = std::min<int64_t>(pattern[block++ % pattern.size()], total - frame);
    // A port change or a restart inside the run splits it there, so that it
    // takes effect at its frame whatever the block pattern.
    if (nextChange < changes.size() && changes[nextChange].first < frame + n) n = changes[nextChange].first - frame;
    if (nextActivation < activations.size() && activations[nextActivation] < frame + n)
      n = activations[nextActivation] - frame;
    for (Port* p : sequencesIn) {
      lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(p->atoms.data()), kSequenceBytes);
      LV2_Atom_Forge_Frame seq;
      lv2_atom_forge_sequence_head(&forge, &seq, 0);
      for (size_t i = nextMessage; i < messages.size() && messages[i]->frame < frame + n; ++i) {
        const Event& e = *messages[i];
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
    while (nextMessage < messages.size() && messages[nextMessage]->frame < frame + n) ++nextMessage;
    for (size_t c = 0; c < channels; ++c)
      for (int64_t k = 0; k < n; ++k) rendered[(frame + k) * channels + c] = audioOut[c]->samples[k];
    frame += n;
  }
  lilv_instance_deactivate(s.instance);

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
      fprintf(stderr, "lv2render: %s: peak %.2f dBFS, %zu non-finite samples\n", audioOut[c]->symbol.c_str(),
              20.0 * std::log10(std::max(peak, 1e-30f)), nonFinite);
    }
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
  app.footer(R"(Event file: one event a line, '#' starts a comment.
  TIME on NOTE VEL [CH]   TIME off NOTE [VEL [CH]]   TIME cc NUM VAL [CH]
  TIME bend VALUE [CH] (-8192..8191)   TIME midi BYTE... (1 to 3, 0x.. hex)
  TIME port SYMBOL VALUE  (a control input from TIME on; the run is split there)
  TIME activate  (deactivate() then activate(); the run is split there)
TIME: 0.5 or 0.5s (seconds), 250ms, 1024smp (frame). CH 1..16, default 1.
Exit status: 0 done, 1 could not load, run or write, 2 bad command line or event file.)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsage;
  }
  try {
    return run(o);
  } catch (const Exit& e) {
    fprintf(stderr, "lv2render: %s\n", e.message.c_str());
    return e.status;
  }
}
