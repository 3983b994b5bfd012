// Finding and loading the plug-in, reading the settings and the score,
// checking creation arguments and the allocator.
#include "CommandSetup.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "Interrupt.h"
#include "Platform.h"
#include "PluginLoader.h"

namespace fs = std::filesystem;

namespace maxhost {
namespace {

// Widest level change --gain takes, dB: its factor is a finite double, and a
// written sample it takes beyond the float range is held at the largest float.
constexpr double kMaxGainDb = 600.0;

// Why a DOS device name is refused as a file.
const char* const kDeviceName = "the name is a device's on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file";

// Signal computed after a score's last event when nothing says how long.
constexpr double kRingOutSeconds = 2.0;

// Longest signal a score may ask for without --length, seconds: beyond it a
// time is far more likely a typo (6e9 for 6) than a wish.
constexpr double kMaxScoreSeconds = 3600.0;

// The object name of a plug-in file: its name without the extension.
std::string objectNameOf(const std::string& path) { return fs::path(path).stem().string(); }

// Largest score read, bytes: far past any score written by hand or by a
// tool (a million events), and a bound on what an endless input (a device,
// a pipe that never closes) takes before it is refused.
constexpr size_t kMaxScoreBytes = size_t{16} << 20;

// The whole text of a stream, up to kMaxScoreBytes; the errno of a failed
// read, EFBIG when there is more, else 0.
int readAll(FILE* in, std::string& text) {
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (n > kMaxScoreBytes - text.size()) return EFBIG;
    text.append(buffer, n);
  }
  return ferror(in) ? errno : 0;
}

// Why a score could not be read: the system's reason, or the bound.
std::string readFailure(int why) {
  if (why == EFBIG) return "more than " + std::to_string(kMaxScoreBytes >> 20) + " MiB (a score is text)";
  return strerror(why);
}

// A signal that came while the score was read (from a terminal, a pipe or
// a FIFO that stays open) ends the run as it would end a render.
void stopIfInterrupted(const std::string& where) {
  if (const int signal = interruptSignal()) {
    throw Exit{128 + signal, std::string("interrupted by ") + signalName(signal) + " while reading " + where};
  }
}

// The whole score, or Exit with the system's reason. A folder is refused by
// name: reading one fails differently per platform (or not at all).
std::string readScore(const std::string& file) {
  std::string text;
  if (file == "-") {
    const int why = readAll(stdin, text);
    stopIfInterrupted("the score from standard input");
    if (why != 0) throw Exit{kUsage, "cannot read score from standard input: " + readFailure(why)};
    return text;
  }
  // Before anything opens or looks at it: a device may wait for ever.
  if (namesADevice(file)) throw Exit{kUsage, "cannot read score " + file + ": " + kDeviceName};
  std::error_code ec;
  if (fs::is_directory(file, ec)) throw Exit{kUsage, "cannot read score " + file + ": " + strerror(EISDIR)};
  FILE* in = fopen(file.c_str(), "rb");
  if (in == nullptr) {
    const int why = errno;
    stopIfInterrupted("the score " + file);
    throw Exit{kUsage, "cannot read score " + file + ": " + strerror(why)};
  }
  const int why = readAll(in, text);
  fclose(in);
  stopIfInterrupted("the score " + file);
  if (why != 0) throw Exit{kUsage, "cannot read score " + file + ": " + readFailure(why)};
  return text;
}

int64_t samplesOption(const char* option, const std::string& word, double rate) {
  auto duration = parseDuration(word);
  if (!duration)
    throw Exit{kUsage, std::string(option) + ": '" + word + "': not a duration (write 2, 2s, 250ms or 88200smp)"};
  auto samples = duration->toSamples(rate);
  if (!samples) throw Exit{kUsage, std::string(option) + ": '" + word + "': too long"};
  return *samples;
}

// Without --length: up to the score's !end; else its last event and time
// for the sound to ring out; an empty score the ring-out time alone. A score
// that would run past kMaxScoreSeconds so is refused, naming the event that
// sets its end.
int64_t wholeScoreLength(const std::vector<ScoreEvent>& events, const std::string& scoreName, double rate) {
  const int64_t ringOut = *Duration{kRingOutSeconds, 0, false}.toSamples(rate);
  const int64_t limit = *Duration{kMaxScoreSeconds, 0, false}.toSamples(rate);
  if (events.empty()) return ringOut;
  const ScoreEvent* last = &events.back();
  int64_t length = std::min(kMaxSamples, last->sample + ringOut);
  for (const auto& event : events) {
    if (event.kind == ScoreEvent::Kind::End) {
      last = &event;
      length = event.sample;
      break;
    }
  }
  if (length > limit) {
    std::ostringstream message;
    message << scoreName << ":" << last->line << ": '" << last->timeToken << "': the score would run "
            << static_cast<double>(length) / rate << " s, more than " << kMaxScoreSeconds
            << " s without --length (give --length to render that much)";
    throw Exit{kUsage, message.str()};
  }
  return length;
}

// A vector size of 0 stops time: after time 0 it would leave the rest of
// the score and of the signal for ever undone, so it is refused there (at
// time 0 it is --vs 0). A later !dsp at the same time may set another size.
void checkTimeGoesOn(const std::vector<ScoreEvent>& events, const std::string& scoreName) {
  const ScoreEvent* stopping = nullptr;
  for (size_t i = 0; i < events.size(); ++i) {
    const ScoreEvent& event = events[i];
    if (event.kind == ScoreEvent::Kind::Dsp && event.vectorSize) stopping = *event.vectorSize == 0 ? &event : nullptr;
    const bool lastAtItsTime = i + 1 == events.size() || events[i + 1].sample != event.sample;
    if (lastAtItsTime && stopping != nullptr && stopping->sample > 0) {
      throw Exit{kUsage, scoreName + ":" + std::to_string(stopping->line) + ": '0': a vector size of 0 after time 0 " +
                             "would stop time there (the signal and the events after it would never come; " +
                             "use !dsp HZ 0 at time 0, or --vs 0)"};
    }
    if (lastAtItsTime) stopping = nullptr;
  }
}

}  // namespace

void say(const std::string& line) { fprintf(stderr, "maxhost: %s\n", line.c_str()); }

std::string closestName(const std::string& word, const std::vector<std::string>& names) {
  // Edits that turn `a` into `b`.
  auto editDistance = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
    return d[a.size()][b.size()];
  };
  std::string best;
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const auto& name : names) {
    const size_t d = editDistance(word, name);
    if (d < bestDistance) best = name, bestDistance = d;
  }
  return best;
}

std::string resolvePlugin(const std::string& word, const std::vector<std::string>& paths) {
  // As a file or as an object name (looked for as NAME.mxe), a device name
  // opens the device.
  if (namesADevice(word)) throw Exit{kUsage, word + " is not a plug-in file: " + kDeviceName};
  std::error_code ec;
  const bool looksLikePath = word.find('/') != std::string::npos || word.find('\\') != std::string::npos;
  const bool existsHere =
      !looksLikePath && fs::symlink_status(word, ec).type() != fs::file_type::not_found && !fs::is_directory(word, ec);
  if (looksLikePath || existsHere) {
    const fs::file_status target = fs::status(word, ec);
    if (target.type() == fs::file_type::not_found) {
      // A link that leads nowhere (or round in a loop) is not a missing file.
      if (ec && ec != std::errc::no_such_file_or_directory) {
        throw Exit{kUsage, "cannot open plug-in file " + word + ": " + ec.message()};
      }
      throw Exit{kUsage, "no such plug-in file: " + word};
    }
    if (ec) throw Exit{kUsage, "cannot open plug-in file " + word + ": " + ec.message()};
    if (fs::is_directory(target)) throw Exit{kUsage, word + " is not a plug-in file: it is a folder"};
    // A FIFO or a device cannot be mapped as a library, and opening one
    // could wait for ever.
    if (!fs::is_regular_file(target)) {
      throw Exit{kUsage, word + " is not a plug-in file: not a regular file (a FIFO, a device or a socket)"};
    }
    // The loader searches its library path for a name without a folder:
    // a file here is named as one.
    return looksLikePath ? word : (fs::path(".") / word).make_preferred().string();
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
  // The object names those folders do hold, for a likely one meant.
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == pluginSuffix()) names.push_back(it->path().stem().string());
    }
    ec.clear();
  }
  const std::string meant = closestName(word, names);
  throw Exit{kUsage, "no plug-in named '" + word + "' (looked for " + word + pluginSuffix() +
                         " in: " + (looked.empty() ? "no folder" : looked) + ")" +
                         (meant.empty() ? "" : "; did you mean '" + meant + "'?")};
}

standin::Class* load(const std::string& word, const std::vector<std::string>& paths, std::string& name,
                     std::string* loaded) {
  const std::string path = resolvePlugin(word, paths);
  if (loaded != nullptr) *loaded = path;
  name = objectNameOf(path);
  std::string why;
  standin::Class* cls = standin::loadPlugin(path, why);
  if (cls == nullptr && fs::path(path).parent_path() == ".") {
    why += " (a file of that name in the current folder comes before the plug-in folders)";
  }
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
      say("warning: " + name + " takes " + std::to_string(floats) + " creation argument" + (floats == 1 ? "" : "s") +
          "; '" + words[i] + "' ignored");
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

namespace {

// Seconds count at --sr, also when a !dsp at time 0 runs the score at
// another rate: a time of 1 s is then heard elsewhere than at 1 s. Said
// once, naming the !dsp, when a time in seconds (score, --length or
// --from) is not 0.
void warnSecondsAtAnotherRate(const Settings& s, const Options& o) {
  const ScoreEvent* dsp = nullptr;
  for (const auto& event : s.events) {
    if (event.sample > 0) break;
    if (event.kind == ScoreEvent::Kind::Dsp && event.rate) dsp = &event;
  }
  if (dsp == nullptr || *dsp->rate == s.rate) return;
  const auto inSeconds = [](const std::string& word) {
    const auto d = parseDuration(word);
    return d && !d->exact && d->seconds != 0.0;
  };
  bool seconds = (o.lengthGiven && inSeconds(o.length)) || inSeconds(o.from);
  for (const auto& event : s.events) seconds = seconds || inSeconds(event.timeToken);
  if (!seconds) return;
  std::ostringstream line;
  line << "warning: " << s.scoreName << ":" << dsp->line << ": the !dsp at time 0 runs at " << *dsp->rate
       << " Hz, but times in seconds count at --sr " << s.rate << " Hz (1 s of score is " << s.rate / *dsp->rate
       << " s of signal; give --sr " << *dsp->rate << ", or times in smp)";
  say(line.str());
}

}  // namespace

Settings readSettings(const Options& o) {
  Settings s;
  auto rate = parseRate(o.sr);
  if (!rate) throw Exit{kUsage, "--sr: '" + o.sr + "': not a sample rate (a number from 1 to 1e7 Hz)"};
  s.rate = *rate;
  auto vs = parseVectorSize(o.vs);
  if (!vs) throw Exit{kUsage, "--vs: '" + o.vs + "': not a vector size (an integer from 0 to 65536)"};
  s.vectorSize = *vs;
  auto gain = parseNumber(o.gain);
  const double gainDb = !gain ? NAN : gain->kind == ScoreAtom::Kind::Int ? gain->integer : gain->number;
  if (!(std::fabs(gainDb) <= kMaxGainDb)) {
    throw Exit{kUsage, "--gain: '" + o.gain + "': not a gain (a level change in dB from -" +
                           std::to_string(int(kMaxGainDb)) + " to " + std::to_string(int(kMaxGainDb)) +
                           ", such as -42 or 6)"};
  }
  // 0 dB is exactly 1: the file holds the outlets' samples bit for bit.
  s.gainDb = gainDb;
  s.gain = gainDb == 0.0 ? 1.0 : std::pow(10.0, gainDb / 20.0);
  if (o.lengthGiven) s.length = samplesOption("--length", o.length, s.rate);
  s.from = samplesOption("--from", o.from, s.rate);
  for (const std::string& word : o.failAlloc) {
    uint64_t n = 0;
    const char* end = word.data() + word.size();
    const auto [at, ec] = std::from_chars(word.data(), end, n);
    if (word.empty() || ec != std::errc() || at != end) {
      throw Exit{kUsage, "--fail-alloc: '" + word + "': not an allocation number (an integer from 1 to " +
                             std::to_string(UINT64_MAX) + ")"};
    }
    if (n == 0) throw Exit{kUsage, "--fail-alloc: '0': allocations count from 1"};
    s.failAlloc.push_back(n);
  }
  if (!o.score.empty()) {
    s.scoreName = o.score == "-" ? "<stdin>" : o.score;
    try {
      s.events = parseScore(readScore(o.score), s.scoreName, s.rate);
    } catch (const ScoreError& e) {
      throw Exit{kUsage, e.what()};
    }
    checkTimeGoesOn(s.events, s.scoreName);
  }
  if (!o.lengthGiven) s.length = wholeScoreLength(s.events, s.scoreName, s.rate);
  warnSecondsAtAnotherRate(s, o);
  return s;
}

ChainSettings chainSettings(const Settings& s, const std::string& name) {
  ChainSettings c;
  c.objectName = name;
  c.scoreName = s.scoreName;
  c.rate = s.rate;
  c.vectorSize = s.vectorSize;
  c.length = s.length;
  return c;
}

void warnUndelivered(const ScoreChain& chain, const std::string& scoreName) {
  const auto pending = chain.undelivered();
  if (pending.empty()) return;
  std::ostringstream line;
  line << "warning: " << pending.size() << " event" << (pending.size() == 1 ? "" : "s")
       << " after the end of the signal at " << static_cast<double>(chain.position()) / chain.rate() << " s "
       << (pending.size() == 1 ? "was" : "were") << " not delivered (the first: " << scoreName << ":"
       << pending.front()->line << ")";
  say(line.str());
}

void createOrFail(ScoreChain& chain, const std::string& name) {
  try {
    if (!chain.create()) throw Exit{kFailed, name + ": the new routine returned no instance"};
  } catch (const ScoreError& e) {
    throw Exit{kUsage, e.what()};
  }
}

}  // namespace maxhost
