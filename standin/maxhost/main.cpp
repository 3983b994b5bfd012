// maxhost: loads a plug-in, creates an instance, plays a score to it and
// writes what its outlets produce (render), describes its class (info) or
// times its signal chain (bench).
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#if !defined(MAXHOST_OWN_WAV_WRITER)
#include <sndfile.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostRuntime.h"
#include "Platform.h"
#include "PluginLoader.h"
#include "Render.h"
#include "Score.h"
#if defined(MAXHOST_OWN_WAV_WRITER)
#include "FloatWavFile.h"
#endif

namespace fs = std::filesystem;
using namespace maxhost;

namespace {

enum ExitStatus { kOk = 0, kFailed = 1, kUsage = 2, kAllocator = 3 };

constexpr int kMaxInstances = 4096;
// A render that has taken this long shows its progress (on a terminal).
constexpr double kProgressAfterSeconds = 2.0;
constexpr double kProgressEverySeconds = 0.5;

struct Options {
  std::string plugin;
  std::string score;
  std::string sr = "44100";
  std::string vs = "64";
  std::string length = "2s";
  std::string out;
  std::string from = "0";
  std::vector<std::string> args;
  std::vector<uint64_t> failAlloc;
  std::vector<std::string> paths;
  int instances = 1;
  bool quiet = false;
};

// A failure that ends the run with a status after a "maxhost: " line.
struct Exit {
  int status;
  std::string message;
};

void say(const std::string& line) { fprintf(stderr, "maxhost: %s\n", line.c_str()); }

// The object name of a plug-in file: its name without the extension.
std::string objectNameOf(const std::string& path) { return fs::path(path).stem().string(); }

// A path as given, else an object name looked up in the --path folders, in
// order, then in the plug-in folder next to the program.
std::string resolvePlugin(const std::string& word, const std::vector<std::string>& paths) {
  std::error_code ec;
  const bool looksLikePath = word.find('/') != std::string::npos || word.find('\\') != std::string::npos;
  if (looksLikePath || fs::is_regular_file(word, ec)) {
    if (!fs::exists(word, ec)) throw Exit{kUsage, "no such plug-in file: " + word};
    return word;
  }
  std::vector<std::string> folders = paths;
  const std::string exeDir = executableDir();
#if defined(_WIN32)
  // Windows builds keep the plug-ins beside the program and its host DLLs.
  if (!exeDir.empty()) folders.push_back(exeDir);
#else
  if (!exeDir.empty()) folders.push_back((fs::path(exeDir) / ".." / "plugins").lexically_normal().string());
#endif
  std::string looked;
  for (const auto& folder : folders) {
    const fs::path candidate = fs::path(folder) / (word + pluginSuffix());
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    looked += (looked.empty() ? "" : ", ") + folder;
  }
  throw Exit{kUsage, "no plug-in named '" + word + "' (looked for " + word + pluginSuffix() + " in: " +
                         (looked.empty() ? "no folder" : looked) + ")"};
}

standin::Class* load(const std::string& word, const std::vector<std::string>& paths, std::string& name) {
  const std::string path = resolvePlugin(word, paths);
  name = objectNameOf(path);
  std::string why;
  standin::Class* cls = standin::loadPlugin(path, why);
  if (cls == nullptr) throw Exit{kUsage, why};
  return cls;
}

// The class declares its creation arguments; the new routine takes none, so
// a word is only checked, never passed on.
void checkCreationArguments(const standin::ClassInfo& info, const std::string& name,
                            const std::vector<std::string>& words) {
  size_t floats = 0;
  for (int16_t type : info.creationTypes) floats += type == kArgOptionalFloat ? 1 : 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i >= floats) {
      say("warning: " + name + " takes " + std::to_string(floats) + " creation argument" +
          (floats == 1 ? "" : "s") + "; '" + words[i] + "' ignored");
    } else if (auto number = parseNumber(words[i]); !number) {
      say("warning: creation argument '" + words[i] + "' is not a number; ignored");
    }
  }
}

int reportAllocator() {
  const auto problems = standin::allocatorProblems();
  for (const auto& problem : problems) say(problem);
  return problems.empty() ? kOk : kAllocator;
}

std::string readScore(const std::string& file) {
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exit{kUsage, "cannot read score " + file};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Settings {
  double rate = 44100.0;
  int vectorSize = 64;
  int64_t length = 0;
  int64_t from = 0;
  std::vector<ScoreEvent> events;
  std::string scoreName;
};

int64_t samplesOption(const char* option, const std::string& word, double rate) {
  auto duration = parseDuration(word);
  if (!duration) throw Exit{kUsage, std::string(option) + ": '" + word + "': not a duration (write 2, 2s, 250ms or 88200smp)"};
  auto samples = duration->toSamples(rate);
  if (!samples) throw Exit{kUsage, std::string(option) + ": '" + word + "': too long"};
  return *samples;
}

Settings readSettings(const Options& o) {
  Settings s;
  auto rate = parseRate(o.sr);
  if (!rate) throw Exit{kUsage, "--sr: '" + o.sr + "': not a sample rate (a number from 1 to 1e7 Hz)"};
  s.rate = *rate;
  auto vs = parseVectorSize(o.vs);
  if (!vs) throw Exit{kUsage, "--vs: '" + o.vs + "': not a vector size (an integer from 0 to 65536)"};
  s.vectorSize = *vs;
  s.length = samplesOption("--length", o.length, s.rate);
  s.from = samplesOption("--from", o.from, s.rate);
  for (uint64_t n : o.failAlloc) {
    if (n == 0) throw Exit{kUsage, "--fail-alloc: '0': allocations count from 1"};
  }
  if (!o.score.empty()) {
    s.scoreName = o.score == "-" ? "<stdin>" : o.score;
    try {
      s.events = parseScore(readScore(o.score), s.scoreName, s.rate);
    } catch (const ScoreError& e) {
      throw Exit{kUsage, e.what()};
    }
  }
  return s;
}

// ".WAV" is a WAV file too.
std::string extensionOf(const std::string& target) {
  std::string ext = fs::path(target).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string kindError(const std::string& target) {
  return "-o: '" + target + "': write FILE.wav, FILE.f32 or - (raw to standard output)";
}

// Where the samples go: a float WAV, raw little-endian floats, or nowhere.
class Output {
 public:
  Output(const std::string& target, int channels, double rate) : target_(target), channels_(channels) {
    if (target.empty()) return;
    const std::string ext = extensionOf(target);
    if (target == "-") {
      setStdoutBinary();
      raw_ = stdout;
    } else if (ext == ".f32") {
      raw_ = fopen(target.c_str(), "wb");
      if (raw_ == nullptr) throw Exit{kFailed, "cannot write " + target + ": " + strerror(errno)};
    } else if (ext == ".wav") {
      if (channels <= 0) throw Exit{kFailed, "cannot write " + target + ": the object has no outlets"};
#if defined(MAXHOST_OWN_WAV_WRITER)
      if (!wav_.open(target.c_str(), channels, static_cast<int>(std::lround(rate)))) {
        throw Exit{kFailed, "cannot write " + target + ": " + strerror(errno)};
      }
#else
      SF_INFO info{};
      info.samplerate = static_cast<int>(std::lround(rate));
      info.channels = channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      wav_ = sf_open(target.c_str(), SFM_WRITE, &info);
      if (wav_ == nullptr) throw Exit{kFailed, "cannot write " + target + ": " + sf_strerror(nullptr)};
#endif
    } else {
      throw Exit{kUsage, kindError(target)};
    }
  }

  // Checked before anything is loaded: a bad -o is a bad command line.
  static void checkKind(const std::string& target) {
    if (target.empty() || target == "-") return;
    const std::string ext = extensionOf(target);
    if (ext != ".wav" && ext != ".f32") throw Exit{kUsage, kindError(target)};
  }
  ~Output() { close(); }

  bool active() const { return raw_ != nullptr || wavOpen(); }

  // One vector of every outlet, interleaved on the way out.
  void write(const ScoreChain& chain, int n) {
    if (!active() || n == 0 || channels_ == 0) return;
    frame_.resize(static_cast<size_t>(n) * static_cast<size_t>(channels_));
    for (int j = 0; j < channels_; ++j) {
      const float* v = chain.outlet(j);
      for (int s = 0; s < n; ++s) frame_[static_cast<size_t>(s) * channels_ + j] = v[s];
    }
    if (wavOpen()) {
#if defined(MAXHOST_OWN_WAV_WRITER)
      wav_.writeFrames(frame_.data(), static_cast<uint64_t>(n));
#else
      if (sf_writef_float(wav_, frame_.data(), n) != n) failed_ = true;
#endif
      return;
    }
    bytes_.resize(frame_.size() * 4);
    for (size_t i = 0; i < frame_.size(); ++i) {
      uint32_t bits;
      memcpy(&bits, &frame_[i], 4);
      for (int b = 0; b < 4; ++b) bytes_[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    if (fwrite(bytes_.data(), 1, bytes_.size(), raw_) != bytes_.size()) failed_ = true;
  }

  void close() {
#if defined(MAXHOST_OWN_WAV_WRITER)
    if (!wav_.close()) failed_ = true;
#else
    if (wav_ != nullptr) {
      if (sf_close(wav_) != 0) failed_ = true;
      wav_ = nullptr;
    }
#endif
    if (raw_ != nullptr) {
      if (fflush(raw_) != 0) failed_ = true;
      if (raw_ != stdout && fclose(raw_) != 0) failed_ = true;
      raw_ = nullptr;
    }
    if (failed_) throw Exit{kFailed, "cannot write " + target_};
  }

 private:
  std::string target_;
  int channels_;
  FILE* raw_ = nullptr;
#if defined(MAXHOST_OWN_WAV_WRITER)
  FloatWavFile wav_;
  bool wavOpen() const { return wav_.isOpen(); }
#else
  SNDFILE* wav_ = nullptr;
  bool wavOpen() const { return wav_ != nullptr; }
#endif
  std::vector<float> frame_;
  std::vector<unsigned char> bytes_;
  bool failed_ = false;
};

// "maxhost: 12.0 s of 60.0 s" on a terminal, once a run has taken a while.
class Progress {
 public:
  Progress(bool quiet, int64_t total, double rate)
      : enabled_(!quiet && stderrIsTerminal()), total_(total), rate_(rate), started_(Clock::now()), next_(started_) {
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kProgressAfterSeconds));
  }
  void update(int64_t done) {
    if (!enabled_ || (++calls_ & 63) != 0) return;
    const auto now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kProgressEverySeconds));
    fprintf(stderr, "\rmaxhost: %.1f s of %.1f s (%d%%)  ", static_cast<double>(done) / rate_,
            static_cast<double>(total_) / rate_, total_ > 0 ? static_cast<int>(std::min<int64_t>(100, 100 * done / total_)) : 100);
    shown_ = true;
  }
  void finish() {
    if (shown_) fprintf(stderr, "\n");
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  int64_t total_;
  double rate_;
  Clock::time_point started_, next_;
  unsigned calls_ = 0;
  bool shown_ = false;
};

ChainSettings chainSettings(const Settings& s, const std::string& name) {
  ChainSettings c;
  c.objectName = name;
  c.scoreName = s.scoreName;
  c.rate = s.rate;
  c.vectorSize = s.vectorSize;
  c.length = s.length;
  return c;
}

void createOrFail(ScoreChain& chain, const std::string& name) {
  try {
    if (!chain.create()) throw Exit{kFailed, name + ": the new routine returned no instance"};
  } catch (const ScoreError& e) {
    throw Exit{kUsage, e.what()};
  }
}

int render(const Options& o) {
  const Settings s = readSettings(o);
  Output::checkKind(o.out);
  for (uint64_t n : o.failAlloc) standin::failAllocation(n);
  std::string name;
  standin::Class* cls = load(o.plugin, o.paths, name);
  checkCreationArguments(standin::classInfo(cls), name, o.args);

  ScoreChain chain(cls, s.events, chainSettings(s, name));
  createOrFail(chain, name);
  std::optional<Output> output;
  try {
    output.emplace(o.out, chain.outlets(), s.rate);
  } catch (...) {
    chain.destroy();
    throw;
  }
  chain.start();
  Progress progress(o.quiet, chain.stopAt(), s.rate);
  int64_t calls = 0;
  while (chain.nextVector()) {
    output->write(chain, chain.lastVectorSize());
    ++calls;
    progress.update(chain.position());
  }
  progress.finish();
  const int outlets = chain.outlets();
  chain.destroy();
  const int status = reportAllocator();
  try {
    output->close();
  } catch (const Exit& e) {
    say(e.message);
    return status == kOk ? e.status : status;
  }

  if (!o.quiet) {
    std::ostringstream line;
    if (chain.position() == 0) {
      line << "ran " << calls << " vector" << (calls == 1 ? "" : "s") << " of 0 samples";
    } else {
      line << "rendered " << chain.position() << " samples (" << static_cast<double>(chain.position()) / s.rate
           << " s at " << s.rate << " Hz), " << outlets << " outlet" << (outlets == 1 ? "" : "s");
    }
    line << (o.out.empty() ? ", not written" : o.out == "-" ? " to standard output" : " to " + o.out);
    say(line.str());
  }
  return status;
}

int bench(const Options& o) {
  const Settings s = readSettings(o);
  if (o.instances < 1 || o.instances > kMaxInstances) {
    throw Exit{kUsage, "--instances: '" + std::to_string(o.instances) + "': from 1 to " + std::to_string(kMaxInstances)};
  }
  for (uint64_t n : o.failAlloc) standin::failAllocation(n);
  std::string name;
  standin::Class* cls = load(o.plugin, o.paths, name);
  checkCreationArguments(standin::classInfo(cls), name, o.args);

  std::vector<std::unique_ptr<ScoreChain>> chains;
  const size_t bytesBefore = standin::bytesOutstanding();
  for (int k = 0; k < o.instances; ++k) {
    chains.push_back(std::make_unique<ScoreChain>(cls, s.events, chainSettings(s, name)));
    createOrFail(*chains.back(), name);
  }
  const double bytesPerInstance =
      static_cast<double>(standin::bytesOutstanding() - bytesBefore) / o.instances +
      standin::classInfo(cls).instanceSize;
  for (auto& chain : chains) chain->start();

  ScoreChain& lead = *chains.front();
  Progress progress(o.quiet, lead.stopAt(), s.rate);
  bool timing = false;
  double started = 0.0;
  int64_t timedSamples = 0;
  double signalSeconds = 0.0;
  for (;;) {
    if (!timing && lead.position() >= s.from) {
      timing = true;
      started = cpuSeconds();
    }
    bool ran = false;
    for (auto& chain : chains) ran = chain->nextVector() || ran;
    if (!ran) break;
    if (timing) {
      timedSamples += lead.lastVectorSize();
      signalSeconds += lead.lastVectorSize() / lead.rate();
    }
    progress.update(lead.position());
  }
  const double cpu = timing ? cpuSeconds() - started : 0.0;
  progress.finish();
  for (auto& chain : chains) chain->destroy();
  const int status = reportAllocator();
  if (timedSamples == 0) {
    throw Exit{status == kOk ? kUsage : status,
               "bench: no samples to time (length " + std::to_string(lead.stopAt()) + " samples, --from " +
                   std::to_string(s.from) + ", vector size " + std::to_string(s.vectorSize) + ")"};
  }

  // Figures per instance: each instance's share of the processor time.
  const double cpuPerInstance = cpu / o.instances;
  const double realtime = cpuPerInstance > 0.0 ? signalSeconds / cpuPerInstance : INFINITY;
  if (!o.quiet) {
    say("timed " + std::to_string(timedSamples) + " samples per instance, " + std::to_string(o.instances) +
        " instance" + (o.instances == 1 ? "" : "s"));
  }
  printf("instances: %d\n", o.instances);
  printf("timed_samples: %lld\n", static_cast<long long>(timedSamples));
  printf("cpu_seconds: %.6f\n", cpu);
  printf("bytes_per_instance: %.0f\n", bytesPerInstance);
  printf("ns_per_sample: %.3f\n", cpuPerInstance * 1e9 / static_cast<double>(timedSamples));
  printf("realtime_factor: %.3f\n", realtime);
  printf("instances_per_core: %.0f\n", std::isfinite(realtime) ? std::floor(realtime) : realtime);
  fflush(stdout);
  return status;
}

std::string describeTypes(const std::vector<int16_t>& types) {
  if (types.empty()) return "none";
  std::string text;
  for (int16_t type : types) {
    if (!text.empty()) text += ", ";
    text += type == kArgOptionalFloat ? "one optional float"
            : type == kArgList        ? "list"
            : type == kArgHostOnly    ? "from the host"
                                      : "type " + std::to_string(type);
  }
  return text;
}

int info(const Options& o) {
  std::string name;
  const std::string path = resolvePlugin(o.plugin, o.paths);
  standin::Class* cls = load(path, {}, name);
  const standin::ClassInfo& ci = standin::classInfo(cls);
  standin::setSampleRate(44100.0f);
  standin::Instance* instance = standin::createInstance(cls);
  if (instance == nullptr) throw Exit{kFailed, name + ": the new routine returned no instance"};
  const int inlets = standin::inletCount(instance), outlets = standin::outletCount(instance);

  std::ostringstream out;
  out << "object: " << name << "\n";
  out << "file: " << path << "\n";
  out << "signal class: " << (ci.isSignalClass ? "yes" : "no") << "\n";
  out << "creation arguments: " << describeTypes(ci.creationTypes) << "\n";
  out << "instance size: " << ci.instanceSize << " bytes\n";
  out << "inlets: " << inlets << "\n";
  out << "outlets: " << outlets << "\n";
  out << "messages:\n";
  for (const auto& m : ci.messages) out << "  " << m.name << " (" << describeTypes(m.types) << ")\n";
  if (ci.hasFloat) out << "  float\n";
  if (ci.hasInt) out << "  int\n";
  if (ci.hasBang) out << "  bang\n";
  auto text = [](const std::string& t) { return t.empty() ? std::string("(none)") : t; };
  out << "assistance:\n";
  for (int i = 0; i < inlets; ++i) out << "  inlet " << i << ": " << text(standin::assist(instance, kAssistInlet, i)) << "\n";
  for (int j = 0; j < outlets; ++j) out << "  outlet " << j << ": " << text(standin::assist(instance, kAssistOutlet, j)) << "\n";
  standin::destroyInstance(instance);
  fputs(out.str().c_str(), stdout);
  fflush(stdout);
  return reportAllocator();
}

const char* kScoreHelp = R"(Scores: one event per line, '#' starts a comment.
  TIME [INLET:] MESSAGE
  TIME     0.25 or 0.25s (seconds), 250ms, 11025smp (sample index); seconds
           become round(t x --sr), half away from zero
  INLET:   the inlet the message arrives at (0 = left, the default)
  MESSAGE  220 (int), 220.0 / 1e-3 / nan / inf / -inf (float), bang,
           WORD ATOMS... (a named message; atoms are ints, floats or symbols;
           an integer beyond 32 bits is a float), or a signal connection:
           ~const V | ~sine FREQ [AMP [OFFSET]] | ~ramp FROM TO DUR | ~off
           (every connection change sends "dsp" again before the next vector)
  !dsp [HZ [VS]]  restart audio, optionally at a new rate and vector size
  !end            stop computing here (overrides --length)
Unbound messages print "error: NAME: no method for 'SELECTOR'".
PLUGIN is a file, or an object name looked up in the --path folders in
order, then in the plugins folder next to the program.
--arg: the classes declare one optional float; a word that is not a number,
or a word beyond the declared arguments, gets a warning and is ignored (the
new routine takes no arguments, so an accepted number changes nothing).
--vs 0: 100 calls with a vector size of 0 after the time-0 events; no samples.
Exit status: 0 done, 1 could not run or write, 2 bad command line, score or
plug-in file, 3 the host allocator found a block not returned, returned twice
or returned with another size.)";

const char* kBenchHelp = R"(bench drives K instances with the score, vector by vector, writes nothing,
and prints last, one "name: value" a line, per instance:
  ns_per_sample       processor time per sample of one instance
  realtime_factor     seconds of signal per second of processor time
  instances_per_core  instances one core could run in real time at the rate
  bytes_per_instance  host-allocator bytes held after creation + the record
The timed vectors include the host's regeneration of connected signals (a
~sine costs one sin() per sample); numbers instead of signals time the object
alone.)";

void addRunOptions(CLI::App& cmd, Options& o) {
  cmd.add_option("PLUGIN", o.plugin, "plug-in file or object name (e.g. mandolin~)")->required();
  cmd.add_option("SCORE", o.score, "score file, - for standard input; none: only \"dsp\" is sent");
  cmd.add_option("--sr", o.sr, "sample rate reported by sys_getsr and given at \"dsp\", Hz (default 44100)")->type_name("HZ");
  cmd.add_option("--vs", o.vs, "signal vector size, 0 allowed (default 64)")->type_name("N");
  cmd.add_option("--length", o.length, "signal to compute: 2, 2s, 250ms, 88200smp (default 2s), rounded up to whole vectors")
      ->type_name("DUR");
  cmd.add_option("--arg", o.args, "creation argument typed after the object name (repeatable)")
      ->type_name("WORD")->allow_extra_args(false);
  cmd.add_option("--fail-alloc", o.failAlloc, "the N-th t_getbytes call (1 = first) returns null (repeatable)")
      ->type_name("N")->allow_extra_args(false);
  cmd.add_flag("--quiet", o.quiet, "no progress or summary lines");
  cmd.add_option("--path", o.paths, "folder to look for plug-ins in (repeatable)")
      ->type_name("DIR")->allow_extra_args(false);
  cmd.footer(kScoreHelp);
}

}  // namespace

int main(int argc, char** argv) {
  setTextStreamsBinary();
  CLI::App app{"maxhost: the command-line host. Loads a plug-in, creates one instance, delivers a score's timed\n"
               "messages and signals, runs the signal chain offline and writes what the outlets produce."};
  app.name("maxhost");
  // The same options everywhere: "/..." is a path, never an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  Options o;

  CLI::App* renderCmd = app.add_subcommand("render", "run a score, write the outlets");
  addRunOptions(*renderCmd, o);
  renderCmd->add_option("-o,--out", o.out,
                        "FILE.wav: 32-bit float WAV, one channel per outlet; FILE.f32: raw little-endian floats "
                        "interleaved by outlet; -: raw to standard output (default: not written)")
      ->type_name("FILE");

  CLI::App* infoCmd = app.add_subcommand("info", "describe the class: inlets, outlets, bound messages, assistance texts");
  infoCmd->add_option("PLUGIN", o.plugin, "plug-in file or object name")->required();
  infoCmd->add_option("--path", o.paths, "folder to look for plug-ins in (repeatable)")
      ->type_name("DIR")->allow_extra_args(false);

  CLI::App* benchCmd = app.add_subcommand(
      "bench", "time the signal chain: per-instance ns_per_sample, realtime_factor, instances_per_core");
  addRunOptions(*benchCmd, o);
  benchCmd->footer(std::string(kBenchHelp) + "\n" + kScoreHelp);
  benchCmd->add_option("--instances", o.instances, "independent instances driven by the same score (default 1)")
      ->type_name("K");
  benchCmd->add_option("--from", o.from, "time only the vectors from this time on; the score still runs from 0")
      ->type_name("DUR");
  app.footer("Run 'maxhost COMMAND --help' for the options and the score format.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    say(e.what());
    say("run 'maxhost --help' for usage");
    return kUsage;
  }

  try {
    if (*renderCmd) return render(o);
    if (*benchCmd) return bench(o);
    return info(o);
  } catch (const Exit& e) {
    say(e.message);
    return e.status;
  }
}
