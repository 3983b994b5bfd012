// Score parsing: words to times, atoms, signals and directives.
#include "Score.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

namespace maxhost {
namespace {

bool isDigits(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
  if (to == std::string::npos) to = s.size();
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Decimal number without sign: digits with an optional point and fraction
// (or a point and fraction), then an optional exponent. Sets `plainInteger`
// when it is digits only.
bool isUnsignedDecimal(const std::string& s, size_t from, bool& plainInteger) {
  size_t i = from;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++intDigits;
  bool point = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!isDigits(s, i, s.size())) return false;
    i = s.size();
  }
  plainInteger = !point && !exponent;
  return i == s.size();
}

// strtod on a word already checked by the grammar above (the host never
// changes the C locale, so '.' is the decimal point).
double toDouble(const std::string& s) { return strtod(s.c_str(), nullptr); }

std::string quoted(const std::string& token) { return quotedWord(token); }

class LineParser {
 public:
  LineParser(const std::string& file, int line, std::vector<std::string> tokens, double rate)
      : file_(file), line_(line), tokens_(std::move(tokens)), rate_(rate) {}

  ScoreEvent parse() {
    ScoreEvent event;
    event.line = line_;
    const std::string& timeWord = next("a time");
    auto time = parseDuration(timeWord);
    if (!time) fail(timeWord, "not a time (write 0.25, 0.25s, 250ms or 11025smp)");
    auto sample = time->toSamples(rate_);
    if (!sample) fail(timeWord, "time too far");
    event.sample = *sample;
    event.timeToken = timeWord;

    if (at_ < tokens_.size()) splitInletPrefix();
    if (at_ < tokens_.size() && looksLikeInlet(tokens_[at_]) && !isInletPrefix(tokens_[at_])) {
      fail(tokens_[at_], "not an inlet (write 0:, 1:, 2: ...)");
    }
    if (at_ < tokens_.size() && isInletPrefix(tokens_[at_])) {
      const std::string& word = tokens_[at_++];
      // Leading zeros add nothing: "007:" is inlet 7.
      std::string digits = word.substr(0, word.size() - 1);
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
      if (digits.size() > 5) fail(word, "inlet number too large");
      event.inlet = std::stoi(digits);
      event.inletToken = word;
    }
    const std::string& head = next("a message");
    if (head[0] == '!') {
      if (!event.inletToken.empty()) fail(head, "a host directive takes no inlet");
      directive(head, event);
    } else if (head[0] == '~') {
      signal(head, event);
    } else if (auto number = parseNumber(head)) {
      event.kind = ScoreEvent::Kind::Number;
      event.atoms.push_back(*number);
    } else if (head == "bang") {
      event.kind = ScoreEvent::Kind::Bang;
    } else {
      event.kind = ScoreEvent::Kind::Message;
      event.selector = head;
      while (at_ < tokens_.size()) {
        // The object is handed the count as a 16-bit number.
        if (event.atoms.size() == kMaxMessageAtoms) {
          fail(tokens_[at_], "more than " + std::to_string(kMaxMessageAtoms) + " atoms in one message");
        }
        event.atoms.push_back(parseAtom(tokens_[at_++]));
      }
    }
    if (at_ < tokens_.size()) fail(tokens_[at_], "unexpected after " + quoted(head));
    return event;
  }

 private:
  [[noreturn]] void fail(const std::string& token, const std::string& why) const {
    std::ostringstream message;
    message << file_ << ":" << line_ << ": " << quoted(token) << ": " << why;
    throw ScoreError(message.str());
  }

  const std::string& next(const char* what) {
    if (at_ >= tokens_.size()) fail(tokens_.empty() ? "" : tokens_.back(), std::string("expected ") + what);
    return tokens_[at_++];
  }

  static bool isInletPrefix(const std::string& word) {
    return word.size() >= 2 && word.back() == ':' && isDigits(word, 0, word.size() - 1);
  }

  // A number and a colon: written as an inlet, whether or not it is one
  // ("-1:" and "1.5:" are not).
  static bool looksLikeInlet(const std::string& word) {
    return word.size() >= 2 && word.back() == ':' && parseNumber(word.substr(0, word.size() - 1)).has_value();
  }

  // "2:0.99" reads like "2: 0.99".
  void splitInletPrefix() {
    const std::string& word = tokens_[at_];
    const size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= word.size()) return;
    if (!isDigits(word, 0, colon)) {
      if (parseNumber(word.substr(0, colon))) fail(word.substr(0, colon + 1), "not an inlet (write 0:, 1:, 2: ...)");
      return;
    }
    std::string rest = word.substr(colon + 1);
    tokens_[at_] = word.substr(0, colon + 1);
    tokens_.insert(tokens_.begin() + static_cast<long>(at_) + 1, rest);
  }

  double value(const char* what) {
    const std::string& word = next(what);
    auto number = parseNumber(word);
    if (!number) fail(word, std::string("expected ") + what);
    return number->kind == ScoreAtom::Kind::Int ? number->integer : number->number;
  }

  bool more() const { return at_ < tokens_.size(); }

  void signal(const std::string& head, ScoreEvent& event) {
    if (head == "~const") {
      event.kind = ScoreEvent::Kind::SignalConst;
      event.args[0] = value("a value V");
    } else if (head == "~sine") {
      event.kind = ScoreEvent::Kind::SignalSine;
      event.args[0] = value("a frequency FREQ");
      if (more()) event.args[1] = value("an amplitude AMP");
      if (more()) event.args[2] = value("an offset OFFSET");
    } else if (head == "~ramp") {
      event.kind = ScoreEvent::Kind::SignalRamp;
      event.args[0] = value("a start value FROM");
      event.args[1] = value("an end value TO");
      const std::string& word = next("a duration DUR");
      auto duration = parseDuration(word);
      if (!duration) fail(word, "not a duration (write 0.25, 0.25s, 250ms or 11025smp)");
      event.duration = *duration;
    } else if (head == "~off") {
      event.kind = ScoreEvent::Kind::SignalOff;
    } else {
      fail(head, "unknown signal (use ~const, ~sine, ~ramp or ~off)");
    }
  }

  void directive(const std::string& head, ScoreEvent& event) {
    if (head == "!dsp") {
      event.kind = ScoreEvent::Kind::Dsp;
      if (more()) {
        const std::string& word = tokens_[at_++];
        event.rate = parseRate(word);
        if (!event.rate) fail(word, "not a sample rate (a number from 1 to 1e7 Hz)");
      }
      if (more()) {
        const std::string& word = tokens_[at_++];
        event.vectorSize = parseVectorSize(word);
        if (!event.vectorSize) fail(word, "not a vector size (an integer from 0 to 65536)");
      }
    } else if (head == "!end") {
      event.kind = ScoreEvent::Kind::End;
    } else {
      fail(head, "unknown directive (use !dsp or !end)");
    }
  }

  const std::string& file_;
  int line_;
  std::vector<std::string> tokens_;
  double rate_;
  size_t at_ = 0;
};

}  // namespace

std::optional<int64_t> Duration::toSamples(double rate) const {
  if (exact) {
    if (samples > kMaxSamples) return std::nullopt;
    return samples;
  }
  const double n = std::round(seconds * rate);  // half away from zero
  if (!(n >= 0.0 && n <= static_cast<double>(kMaxSamples))) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::optional<Duration> parseDuration(const std::string& word) {
  auto endsWith = [&](const char* suffix) {
    const std::string s(suffix);
    return word.size() > s.size() && word.compare(word.size() - s.size(), s.size(), s) == 0;
  };
  Duration d;
  if (endsWith("smp")) {
    const std::string digits = word.substr(0, word.size() - 3);
    if (!isDigits(digits)) return std::nullopt;
    if (digits.size() > 18) {
      d.samples = kMaxSamples + 1;  // too far; toSamples says so
    } else {
      d.samples = std::stoll(digits);
    }
    d.exact = true;
    return d;
  }
  double divisor = 1.0;
  std::string number = word;
  if (endsWith("ms")) {
    number = word.substr(0, word.size() - 2);
    divisor = 1000.0;  // a division keeps 250ms exactly 0.25 s
  } else if (endsWith("s")) {
    number = word.substr(0, word.size() - 1);
  }
  bool plainInteger = false;
  if (!isUnsignedDecimal(number, 0, plainInteger)) return std::nullopt;
  // A number beyond the double range (1e309) is a time, only too far:
  // toSamples() refuses it as it refuses 1e308.
  d.seconds = toDouble(number) / divisor;
  return d;
}

std::optional<ScoreAtom> parseNumber(const std::string& word) {
  if (word.empty()) return std::nullopt;
  const size_t from = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  const std::string magnitude = word.substr(from);
  ScoreAtom atom;
  const bool negative = word[0] == '-';
  if (magnitude == "nan" || magnitude == "inf") {
    atom.kind = ScoreAtom::Kind::Float;
    atom.number =
        magnitude == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    if (negative) atom.number = -atom.number;
    return atom;
  }
  bool plainInteger = false;
  if (!isUnsignedDecimal(word, from, plainInteger)) return std::nullopt;
  const double v = toDouble(word);
  // An integer beyond the 32-bit range keeps its value as a float atom.
  if (plainInteger && v >= -2147483648.0 && v <= 2147483647.0) {
    atom.kind = ScoreAtom::Kind::Int;
    atom.integer = static_cast<int32_t>(v);
    return atom;
  }
  atom.kind = ScoreAtom::Kind::Float;
  atom.number = v;
  return atom;
}

ScoreAtom parseAtom(const std::string& word) {
  if (auto number = parseNumber(word)) return *number;
  ScoreAtom atom;
  atom.kind = ScoreAtom::Kind::Symbol;
  atom.symbol = word;
  return atom;
}

std::optional<double> parseRate(const std::string& word) {
  auto number = parseNumber(word);
  if (!number) return std::nullopt;
  const double v = number->kind == ScoreAtom::Kind::Int ? number->integer : number->number;
  if (!(v >= kMinSampleRate && v <= kMaxSampleRate)) return std::nullopt;
  return v;
}

std::optional<int> parseVectorSize(const std::string& word) {
  auto number = parseNumber(word);
  if (!number || number->kind != ScoreAtom::Kind::Int) return std::nullopt;
  if (number->integer < 0 || number->integer > kMaxVectorSize) return std::nullopt;
  return number->integer;
}

std::vector<ScoreEvent> parseScore(const std::string& text, const std::string& fileName, double rate) {
  std::vector<ScoreEvent> events;
  // A byte-order mark left by an editor is not part of the first time.
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  std::istringstream lines(bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (const size_t nul = line.find('\0'); nul != std::string::npos) {
      // Everything after it would be lost on the way to the object. The word
      // holding it is shown with the NUL written as \0.
      const char* blanks = " \t\r\v\f";
      const size_t before = line.find_last_of(blanks, nul);
      const size_t from = before == std::string::npos ? 0 : before + 1;
      const size_t to = std::min(line.find_first_of(blanks, nul), line.size());
      std::string word;
      for (size_t i = from; i < to; ++i) word += line[i] == '\0' ? std::string("\\0") : std::string(1, line[i]);
      throw ScoreError(fileName + ":" + std::to_string(number) + ": " + quoted(word) + ": NUL byte (a score is text)");
    }
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    if (tokens.empty()) continue;
    events.push_back(LineParser(fileName, number, std::move(tokens), rate).parse());
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScoreEvent& a, const ScoreEvent& b) { return a.sample < b.sample; });
  return events;
}

std::string quotedWord(const std::string& word) {
  constexpr size_t kQuotedBytes = 40;
  size_t cut = word.size();
  if (cut > kQuotedBytes) {
    cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out = "'";
  out.append(word, 0, cut);
  out += cut < word.size() ? "...'" : "'";
  return out;
}

}  // namespace maxhost
