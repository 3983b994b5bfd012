// maxhost render: a score played to one instance, its outlets written.
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "CommandSetup.h"
#include "Interrupt.h"
#include "LevelMeter.h"
#include "Output.h"
#include "Progress.h"

namespace fs = std::filesystem;

namespace maxhost {
namespace {

// The rate the first vector is computed at: --sr, or what a !dsp at time 0
// sets.
double startRate(const Settings& s) {
  double rate = s.rate;
  for (const auto& event : s.events) {
    if (event.sample > 0) break;
    if (event.kind == ScoreEvent::Kind::Dsp && event.rate) rate = *event.rate;
  }
  return rate;
}

// A WAV file states one rate, the one its samples were made at: a score
// that changes the rate after time 0 cannot be written to one.
void checkOneRate(const Settings& s, const std::string& target) {
  double rate = startRate(s);
  for (const auto& event : s.events) {
    if (event.sample == 0 || event.kind != ScoreEvent::Kind::Dsp || !event.rate || *event.rate == rate) continue;
    if (event.sample >= s.length) break;  // never reached
    std::ostringstream message;
    message << s.scoreName << ":" << event.line << ": '" << *event.rate << "': the rate changes from " << rate
            << " Hz to " << *event.rate << " Hz here, and " << target
            << " can state only one (write .f32, or each rate to its own file)";
    throw Exit{kUsage, message.str()};
  }
}

// An output that is one of the inputs would be truncated under the host:
// a plug-in file is mapped while it runs (a bus error, and a plug-in left
// empty), a score would be lost.
void checkNotAnInput(const std::string& target, const std::string& plugin, const std::string& score) {
  if (target.empty() || target == "-") return;
  std::error_code ec;
  if (fs::equivalent(target, plugin, ec)) {
    throw Exit{kUsage, "-o: '" + target + "' is the plug-in file " + plugin + " (write the samples elsewhere)"};
  }
  if (!score.empty() && score != "-" && fs::equivalent(target, score, ec)) {
    throw Exit{kUsage, "-o: '" + target + "' is the score " + score + " (write the samples elsewhere)"};
  }
}

// "44100 Hz", or "44100 Hz, then 8000 Hz" for each change of rate.
std::string ratesOf(const std::vector<double>& rates) {
  std::ostringstream text;
  for (size_t i = 0; i < rates.size(); ++i) text << (i == 0 ? "" : ", then ") << rates[i] << " Hz";
  return text.str();
}

}  // namespace

int render(const Options& o) {
  const Settings s = readSettings(o);
  if (o.outGiven) Output::checkTarget(o.out);
  if (o.outGiven && Output::isWav(o.out)) checkOneRate(s, o.out);
  for (uint64_t n : s.failAlloc) standin::failAllocation(n);
  std::string name;
  std::string pluginPath;
  standin::Class* cls = load(o.plugin, o.paths, name, &pluginPath);
  checkNotAnInput(o.out, pluginPath, o.score);
  checkCreationArguments(standin::classInfo(cls), name, o.args);

  ScoreChain chain(cls, s.events, chainSettings(s, name));
  createOrFail(chain, name);
  std::optional<Output> output;
  try {
    // A !dsp may change the vector size: the bound allows for the largest.
    const uint64_t planned = static_cast<uint64_t>(chain.stopAt()) + kMaxVectorSize;
    output.emplace(o.out, chain.outlets(), startRate(s), planned);
  } catch (...) {
    chain.destroy();
    throw;
  }
  output->setGain(s.gain);
  chain.start();
  Progress progress(o.quiet, chain.stopAt(), s.rate);
  // What each outlet produced, and what the file holds when a gain applies.
  std::vector<LevelMeter> outletLevels(static_cast<size_t>(chain.outlets()));
  std::vector<LevelMeter> fileLevels(s.gain != 1.0 && output->active() ? outletLevels.size() : 0);
  int64_t calls = 0;
  // The time computed and the rates it was computed at, for the summary.
  double seconds = 0.0;
  std::vector<double> rates;
  // A failed write ends the render: the rest could never reach the file.
  while (interruptSignal() == 0 && !output->failed() && chain.nextVector()) {
    const int n = chain.lastVectorSize();
    if (n > 0) {
      seconds += n / chain.rate();
      if (rates.empty() || rates.back() != chain.rate()) rates.push_back(chain.rate());
    }
    output->write(chain, n);
    for (size_t j = 0; j < outletLevels.size(); ++j) {
      const float* v = chain.outlet(static_cast<int>(j));
      outletLevels[j].add(v, n);
      if (!fileLevels.empty()) {
        for (int i = 0; i < n; ++i) {
          fileLevels[j].add(Output::withGain(v[i], s.gain));
          if (Output::saturates(v[i], s.gain)) fileLevels[j].addSaturated();
        }
      }
    }
    ++calls;
    progress.update(chain.position());
  }
  progress.finish();
  if (interruptSignal() == 0 && !output->failed()) warnUndelivered(chain, s.scoreName);
  const int outlets = chain.outlets();
  chain.destroy();
  const int status = reportAllocator();
  try {
    output->finish();
  } catch (const Exit& e) {
    say(e.message);
    return status == kOk ? e.status : status;
  }
  if (const int signal = interruptSignal()) {
    std::ostringstream line;
    line << "interrupted by " << signalName(signal) << " after " << chain.position() << " samples (" << seconds
         << " s)";
    if (output->cutShort()) {
      line << "; " << output->where() << " took only part of them";
    } else if (!output->keptAs().empty()) {
      line << "; " << output->where() << " is left as it was, " << output->keptAs() << " holds them";
    } else if (output->active() || !o.out.empty()) {
      line << "; " << output->where() << " holds them";
    }
    say(line.str());
    return 128 + signal;
  }

  if (!o.quiet) {
    std::ostringstream line;
    if (chain.position() == 0) {
      line << "ran " << calls << " vector" << (calls == 1 ? "" : "s") << " of 0 samples";
    } else {
      line << "rendered " << chain.position() << " samples (" << seconds << " s at " << ratesOf(rates) << "), "
           << outlets << " outlet" << (outlets == 1 ? "" : "s");
    }
    line << (o.out.empty() ? ", not written" : o.out == "-" ? " to standard output" : " to " + o.out);
    say(line.str());
    for (size_t j = 0; j < outletLevels.size() && chain.position() > 0; ++j) {
      std::string level = "outlet " + std::to_string(j) + ": " + outletLevels[j].describe();
      if (!fileLevels.empty()) {
        std::ostringstream gain;
        gain << "; in the file, at " << s.gainDb << " dB: ";
        level += gain.str() + fileLevels[j].describe();
      }
      say(level);
    }
  }
  return status;
}

}  // namespace maxhost
