// The score: timed events for one object, parsed from text. Times become
// sample indices at the rate given to the parser; everything else is kept as
// written, so the parser needs no plug-in and no host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace maxhost {

// A bad score or command-line value. `what()` names the file, the line and
// the token at fault ("song.txt:3: '12q': not a time ...").
struct ScoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A duration as written: seconds (which need a rate to become samples) or an
// exact sample count.
struct Duration {
  double seconds = 0.0;
  int64_t samples = 0;
  bool exact = false;  // written with "smp"
  // round(seconds × rate), half away from zero, or the exact count; nothing
  // when that is beyond kMaxSamples.
  std::optional<int64_t> toSamples(double rate) const;
};

struct ScoreAtom {
  enum class Kind { Int, Float, Symbol } kind = Kind::Int;
  int32_t integer = 0;
  double number = 0.0;  // Float: the value as written, before any rounding
  std::string symbol;
};

struct ScoreEvent {
  enum class Kind {
    Number,  // `atoms[0]`, an Int or Float atom
    Bang,
    Message,      // `selector` with `atoms`
    SignalConst,  // args[0]
    SignalSine,   // FREQ, AMP, OFFSET in args
    SignalRamp,   // FROM, TO in args; `duration`
    SignalOff,
    Dsp,  // optional `rate`, `vectorSize`
    End,
  };
  Kind kind = Kind::Bang;
  int64_t sample = 0;  // when it is delivered
  int inlet = 0;
  std::string selector;
  std::vector<ScoreAtom> atoms;
  double args[3] = {0.0, 1.0, 0.0};
  Duration duration;
  std::optional<double> rate;
  std::optional<int> vectorSize;
  int line = 0;
  std::string inletToken;  // as written, for errors found after parsing
  std::string timeToken;   // the same

  bool isSignal() const {
    return kind == Kind::SignalConst || kind == Kind::SignalSine || kind == Kind::SignalRamp || kind == Kind::SignalOff;
  }
};

// Longest time the host accepts, in samples (about 200 years at 44.1 kHz).
constexpr int64_t kMaxSamples = int64_t{1} << 48;
// Most atoms one message may carry (objects get the count as 16 bits).
constexpr size_t kMaxMessageAtoms = 32767;
// Largest vector size the host accepts.
constexpr int kMaxVectorSize = 65536;
// Lowest sample rate the host accepts, Hz: a tiny rate would reach the
// plug-ins as a 32-bit 0.
constexpr double kMinSampleRate = 1.0;
// Highest sample rate the host accepts, Hz.
constexpr double kMaxSampleRate = 1e7;

// Parses a whole score. `fileName` is used in messages only; `rate` maps
// seconds and milliseconds to sample indices. Events come back in delivery
// order: by sample index, file order among equal ones.
std::vector<ScoreEvent> parseScore(const std::string& text, const std::string& fileName, double rate);

// Single words, shared with the command line. Each returns nothing when
// the word is not of its kind.
std::optional<Duration> parseDuration(const std::string& word);  // 0.25, 0.25s, 250ms, 11025smp
std::optional<ScoreAtom> parseNumber(const std::string& word);   // int or float atom
ScoreAtom parseAtom(const std::string& word);                    // number, else symbol
// A sample rate: a number in [kMinSampleRate, kMaxSampleRate].
std::optional<double> parseRate(const std::string& word);
// A vector size: an integer in [0, kMaxVectorSize].
std::optional<int> parseVectorSize(const std::string& word);

// `word` in quotes for a score's error, cut after 40 bytes (where a
// character starts, "..." after it): the error stays a short line whatever
// the score holds. (The console's lines, the no-method line among them, are
// never cut.)
std::string quotedWord(const std::string& word);

}  // namespace maxhost
