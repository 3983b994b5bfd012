// Scala scales and keyboard maps read, and the key table built from them
// (see Scale.h). The files are read as the Scala format has them: lines
// starting with '!' are comments; an .scl holds a description line (which
// may be empty), the count of pitches and that many pitches, one a line,
// each cents (with a '.') or a ratio n/d (an integer n is n/1), anything
// after the pitch and a space ignored; a .kbm holds seven numbers and the
// mapping, one a line, 'x' for an unmapped key.
#include "play/Scale.h"

#include <math.h>
#include <stdlib.h>

namespace play {
namespace {

// Bounds that keep a file's numbers meaningful: a count beyond them is a
// slip, not a tuning.
constexpr int kMaxPitches = 4096;
constexpr int kMaxMapSize = 4096;
constexpr int kLowestKey = 0;
constexpr int kHighestKey = Scale::kKeys - 1;

// The text's lines, numbered from 1, without their line ends.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }
  // The next line that is not a comment (nor blank, if `skipBlank`); false
  // at the end.
  bool next(std::string_view& line, bool skipBlank) {
    while (position_ < text_.size()) {
      size_t end = text_.find('\n', position_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view l = text_.substr(position_, end - position_);
      position_ = end + 1;
      ++number_;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      const size_t start = l.find_first_not_of(" \t");
      if (start != std::string_view::npos && l[start] == '!') continue;
      if (skipBlank && start == std::string_view::npos) continue;
      line = start == std::string_view::npos ? std::string_view() : l.substr(start);
      return true;
    }
    return false;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  int number_ = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool endsToken(std::string_view s, size_t i) { return i == s.size() || s[i] == ' ' || s[i] == '\t'; }
size_t digitsFrom(std::string_view s, size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}
std::string firstWord(std::string_view s) { return std::string(s.substr(0, s.find_first_of(" \t"))); }
double decimal(std::string_view digits) { return strtod(std::string(digits).c_str(), nullptr); }

// Bytes of a word a message quotes: past them it is cut, so that a message
// stays one line of text whatever the file holds.
constexpr size_t kQuotedBytes = 40;

// `line` with `what` said of its first word, as an error (a long word cut
// where a character starts, and "..." after it).
std::string fault(const Lines& lines, std::string_view line, const std::string& what) {
  std::string word = firstWord(line);
  if (word.size() > kQuotedBytes) {
    size_t cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    word = word.substr(0, cut) + "...";
  }
  return "line " + std::to_string(lines.number()) + ": '" + word + "' " + what;
}

// A pitch at the start of `s`, in cents above 1/1.
bool readPitch(std::string_view s, double& cents, std::string& why) {
  size_t i = 0;
  const bool sign = i < s.size() && (s[i] == '-' || s[i] == '+');
  if (sign) ++i;
  const size_t whole = i;
  i = digitsFrom(s, i);
  const bool point = i < s.size() && s[i] == '.';
  if (point) {
    const size_t fraction = digitsFrom(s, i + 1);
    if (fraction - whole <= 1 || !endsToken(s, fraction)) {
      why = "is not a pitch in cents (digits with a '.')";
      return false;
    }
    cents = decimal(s.substr(0, fraction));
    if (!isfinite(cents)) {
      why = "is beyond any pitch";
      return false;
    }
    return true;
  }
  if (i == whole) {
    why = "is not a pitch: cents need a '.', a ratio is n/d";
    return false;
  }
  const double numerator = decimal(s.substr(whole, i - whole));
  double denominator = 1.0;
  if (i < s.size() && s[i] == '/') {
    const size_t below = digitsFrom(s, i + 1);
    if (below == i + 1 || !endsToken(s, below)) {
      why = "is not a ratio n/d of whole numbers";
      return false;
    }
    denominator = decimal(s.substr(i + 1, below - i - 1));
    i = below;
  } else if (!endsToken(s, i)) {
    why = "is not a pitch: cents need a '.', a ratio is n/d";
    return false;
  }
  if (sign) {
    why = "is a ratio with a sign: a ratio is above 0";
    return false;
  }
  if (!(numerator > 0.0 && denominator > 0.0)) {
    why = "is a ratio with a zero: a ratio is above 0";
    return false;
  }
  cents = 1200.0 * (log2(numerator) - log2(denominator));
  if (!isfinite(cents)) {
    why = "is beyond any pitch";
    return false;
  }
  return true;
}

// A whole number at the start of `s`, within [lo, hi].
bool readInteger(std::string_view s, int lo, int hi, int& value, std::string& why) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  const size_t end = digitsFrom(s, i);
  if (end == i || !endsToken(s, end)) {
    why = "is not a whole number";
    return false;
  }
  const double v = decimal(s.substr(0, end));
  if (!(v >= lo && v <= hi)) {
    why = "is outside " + std::to_string(lo) + " .. " + std::to_string(hi);
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

// A frequency in Hz: a positive decimal number.
bool readHz(std::string_view s, double& hz, std::string& why) {
  size_t i = digitsFrom(s, 0);
  if (i < s.size() && s[i] == '.') i = digitsFrom(s, i + 1);
  if (i == 0 || (i == 1 && s[0] == '.') || !endsToken(s, i)) {
    why = "is not a frequency in Hz";
    return false;
  }
  hz = decimal(s.substr(0, i));
  if (!(hz > 0.0 && isfinite(hz))) {
    why = "is not a frequency above 0 Hz";
    return false;
  }
  return true;
}

double floorDiv(int a, int b, int& rest) {
  int q = a / b;
  rest = a - q * b;
  if (rest < 0) {
    rest += b;
    --q;
  }
  return q;
}

}  // namespace

bool parseScaleFile(std::string_view text, ScaleFile& out, std::string& error) {
  Lines lines(text);
  std::string_view line;
  if (!lines.next(line, false)) {
    error = "line " + std::to_string(lines.number()) + ": the file ends before its description line";
    return false;
  }
  ScaleFile scale;
  scale.description = std::string(line.substr(0, line.find_last_not_of(" \t") + 1));
  if (!lines.next(line, true)) {
    error = "line " + std::to_string(lines.number()) + ": the file ends before the count of its pitches";
    return false;
  }
  int count = 0;
  std::string why;
  if (!readInteger(line, 0, kMaxPitches, count, why)) {
    error = fault(lines, line, why + " (the count of pitches)");
    return false;
  }
  if (count == 0) {
    error = fault(lines, line, "pitches: a scale needs at least one, its period");
    return false;
  }
  const int countLine = lines.number();
  for (int k = 0; k < count; ++k) {
    if (!lines.next(line, true)) {
      error = "line " + std::to_string(lines.number()) + ": the file ends after " + std::to_string(k) + " of the " +
              std::to_string(count) + " pitches line " + std::to_string(countLine) + " counts";
      return false;
    }
    double cents = 0.0;
    if (!readPitch(line, cents, why)) {
      error = fault(lines, line, why);
      return false;
    }
    scale.cents.push_back(cents);
  }
  if (!(scale.cents.back() > 0.0)) {
    error = fault(lines, line, "is the period (the last pitch): it must be above 1/1");
    return false;
  }
  if (lines.next(line, true)) {
    error =
        fault(lines, line,
              "is one pitch more than the " + std::to_string(count) + " line " + std::to_string(countLine) + " counts");
    return false;
  }
  out = std::move(scale);
  return true;
}

bool parseKeyboardMap(std::string_view text, KeyboardMap& out, std::string& error) {
  Lines lines(text);
  std::string_view line;
  KeyboardMap map;
  std::string why;
  struct Field {
    const char* what;
    int* value;
    int lo, hi;
  };
  const Field fields[] = {
      {"the size of the map", &map.size, 0, kMaxMapSize},
      {"the first key", &map.first, kLowestKey, kHighestKey},
      {"the last key", &map.last, kLowestKey, kHighestKey},
      {"the middle key", &map.middle, kLowestKey, kHighestKey},
      {"the reference key", &map.reference, kLowestKey, kHighestKey},
      {"the reference frequency", nullptr, 0, 0},
      {"the octave degree", &map.octaveDegree, 0, kMaxPitches},
  };
  int lastLine = 0;
  for (const Field& f : fields) {
    if (!lines.next(line, true)) {
      error = "line " + std::to_string(lines.number()) + ": the file ends before " + f.what;
      return false;
    }
    const bool ok = f.value ? readInteger(line, f.lo, f.hi, *f.value, why) : readHz(line, map.referenceHz, why);
    if (!ok) {
      error = fault(lines, line, why + " (" + f.what + ")");
      return false;
    }
    if (f.value == &map.last) lastLine = lines.number();
  }
  if (map.first > map.last) {
    error = "line " + std::to_string(lastLine) + ": the first key (" + std::to_string(map.first) +
            ") is above the last (" + std::to_string(map.last) + ")";
    return false;
  }
  while (lines.next(line, true)) {
    if (static_cast<int>(map.degrees.size()) == map.size) {
      error = fault(lines, line, "is one entry more than the map's size, " + std::to_string(map.size));
      return false;
    }
    int degree = -1;
    if ((line[0] == 'x' || line[0] == 'X') && endsToken(line, 1)) {
      map.degrees.push_back(-1);
      continue;
    }
    if (!readInteger(line, 0, kMaxPitches, degree, why)) {
      error = fault(lines, line, why + " (a scale degree, or x for an unmapped key)");
      return false;
    }
    map.degrees.push_back(degree);
  }
  out = std::move(map);
  return true;
}

Scale::Scale() {
  for (int k = 0; k < kKeys; ++k) pitch_[k] = k;
}

bool Scale::build(const ScaleFile* scale, const KeyboardMap* map, Scale& out, std::string& error) {
  static const KeyboardMap kLinear;
  const KeyboardMap& m = map ? *map : kLinear;
  std::vector<double> cents;
  if (scale) {
    cents = scale->cents;
  } else {
    for (int k = 1; k <= 12; ++k) cents.push_back(100.0 * k);
  }
  const int n = static_cast<int>(cents.size());
  // A degree's cents above degree 0, any whole number of periods away.
  const auto degreeCents = [&](int degree) {
    int rest = 0;
    const double periods = floorDiv(degree, n, rest);
    return periods * cents[n - 1] + (rest == 0 ? 0.0 : cents[rest - 1]);
  };
  const double repeatCents = degreeCents(m.octaveDegree == 0 ? n : m.octaveDegree);
  // A key's cents above the middle key's degree 0, or NaN where no degree
  // is mapped to it.
  const auto keyCents = [&](int key) {
    const int i = key - m.middle;
    if (m.size == 0) return degreeCents(i);
    int rest = 0;
    const double repeats = floorDiv(i, m.size, rest);
    const int degree = rest < static_cast<int>(m.degrees.size()) ? m.degrees[rest] : -1;
    return degree < 0 ? NAN : repeats * repeatCents + degreeCents(degree);
  };
  const double reference = keyCents(m.reference);
  if (!(reference == reference)) {
    error = "the reference key " + std::to_string(m.reference) + " has no degree mapped to it";
    return false;
  }
  Scale s;
  const double referencePitch = 69.0 + 12.0 * log2(m.referenceHz / 440.0);
  for (int k = 0; k < kKeys; ++k) {
    const double c = k < m.first || k > m.last ? NAN : keyCents(k);
    s.pitch_[k] = referencePitch + (c - reference) / 100.0;
    if (c == c && !isfinite(s.pitch_[k])) {
      error = "key " + std::to_string(k) + " lies beyond any frequency";
      return false;
    }
  }
  out = s;
  return true;
}

double Scale::pitch(int key, double bend) const {
  if (key < 0 || key >= kKeys) return NAN;
  return pitch_[key] + bend;
}

double Scale::hz(int key, double bend) const { return 440.0 * exp2((pitch(key, bend) - 69.0) / 12.0); }

}  // namespace play
