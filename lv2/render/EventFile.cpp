// The event file parser of lv2render (the format is in EventFile.h).
#include "EventFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace lv2render {
namespace {

// Frames beyond this are refused: about 6 hours at 384 kHz, far past any
// render, and far below where a double stops holding whole frames.
constexpr double kMaxFrames = 1e10;

// A decimal number, or nan, inf, -inf. Hex floats are refused: a time or a
// value written 0x10 is a slip, not sixteen.
double parseNumber(const std::string& token) {
  const char* begin = token.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (token.empty() || end != begin + token.size() || token.find_first_of("xX") != std::string::npos)
    throw std::invalid_argument("not a number: '" + token + "'");
  return v;
}

// A decimal integer (a leading 0 is no octal prefix: 060 is sixty), or with
// `hex` also 0x.. hexadecimal.
long parseInteger(const std::string& token, long lo, long hi, bool hex = false) {
  const bool isHex = hex && token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const char* begin = token.data() + (isHex ? 2 : 0);
  const char* end = token.data() + token.size();
  long v = 0;
  const auto [stop, error] = std::from_chars(begin, end, v, isHex ? 16 : 10);
  const bool outside = error == std::errc::result_out_of_range;
  if (token.empty() || stop != end || (error != std::errc() && !outside))
    throw std::invalid_argument("not an integer: '" + token + "'");
  if (outside || v < lo || v > hi)
    throw std::invalid_argument("'" + token + "' is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int64_t parseFrames(const std::string& token, double rate) {
  double frames;
  if (endsWith(token, "smp")) {
    frames = parseNumber(token.substr(0, token.size() - 3));
    if (frames != std::floor(frames)) throw std::invalid_argument("a frame count is whole: '" + token + "'");
  } else if (endsWith(token, "ms")) {
    frames = std::round(parseNumber(token.substr(0, token.size() - 2)) * rate / 1000.0);
  } else if (endsWith(token, "s")) {
    frames = std::round(parseNumber(token.substr(0, token.size() - 1)) * rate);
  } else {
    frames = std::round(parseNumber(token) * rate);
  }
  if (!(frames >= 0.0 && frames <= kMaxFrames)) throw std::invalid_argument("time out of range: '" + token + "'");
  return static_cast<int64_t>(frames);
}

std::vector<Event> parseEvents(const std::string& text, double rate, const std::string& name) {
  std::vector<Event> events;
  // A byte-order mark left by an editor is not part of the first time.
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  std::istringstream lines(bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string word; in >> word;) t.push_back(word);
    if (t.empty()) continue;
    try {
      if (t.size() < 2) throw std::invalid_argument("a time and a message are needed");
      Event e;
      e.frame = parseFrames(t[0], rate);
      const std::string& kind = t[1];
      const size_t args = t.size() - 2;
      auto arg = [&](size_t i) -> const std::string& { return t[2 + i]; };
      auto channel = [&](size_t i) -> uint8_t {
        return args > i ? static_cast<uint8_t>(parseInteger(arg(i), 1, 16) - 1) : 0;
      };
      auto needs = [&](size_t lo, size_t hi) {
        if (args < lo || args > hi) throw std::invalid_argument("wrong number of arguments for '" + kind + "'");
      };
      if (kind == "on") {
        needs(2, 3);
        e.midi = {static_cast<uint8_t>(0x90 | channel(2)), static_cast<uint8_t>(parseInteger(arg(0), 0, 127)),
                  static_cast<uint8_t>(parseInteger(arg(1), 0, 127))};
      } else if (kind == "off") {
        needs(1, 3);
        const uint8_t velocity = args > 1 ? static_cast<uint8_t>(parseInteger(arg(1), 0, 127)) : 0;
        e.midi = {static_cast<uint8_t>(0x80 | channel(2)), static_cast<uint8_t>(parseInteger(arg(0), 0, 127)),
                  velocity};
      } else if (kind == "cc") {
        needs(2, 3);
        e.midi = {static_cast<uint8_t>(0xB0 | channel(2)), static_cast<uint8_t>(parseInteger(arg(0), 0, 127)),
                  static_cast<uint8_t>(parseInteger(arg(1), 0, 127))};
      } else if (kind == "bend") {
        needs(1, 2);
        const long v = parseInteger(arg(0), -8192, 8191) + 8192;
        e.midi = {static_cast<uint8_t>(0xE0 | channel(1)), static_cast<uint8_t>(v & 0x7F),
                  static_cast<uint8_t>(v >> 7)};
      } else if (kind == "midi") {
        needs(1, 3);
        for (size_t i = 0; i < args; ++i) e.midi.push_back(static_cast<uint8_t>(parseInteger(arg(i), 0, 255, true)));
      } else if (kind == "port") {
        needs(2, 2);
        e.kind = Event::Kind::Port;
        e.symbol = arg(0);
        e.value = static_cast<float>(parseNumber(arg(1)));
      } else if (kind == "scale" || kind == "keymap") {
        needs(1, 1);
        e.kind = Event::Kind::Patch;
        e.symbol = kind;
        e.path = arg(0) == "-" ? "" : arg(0);
      } else if (kind == "activate") {
        needs(0, 0);
        e.kind = Event::Kind::Activate;
      } else {
        throw std::invalid_argument("unknown message '" + kind +
                                    "' (on, off, cc, bend, midi, port, scale, keymap, activate)");
      }
      events.push_back(std::move(e));
    } catch (const std::invalid_argument& why) {
      throw EventFileError(name + ":" + std::to_string(number) + ": " + why.what());
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
  return events;
}

std::vector<int> parseBlockPattern(const std::string& text, int largest) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long n = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || n < 0 || n > largest)
      throw std::invalid_argument("--blocks: '" + item + "' is not a block size 0.." + std::to_string(largest));
    sizes.push_back(static_cast<int>(n));
  }
  if (sizes.empty() || *std::max_element(sizes.begin(), sizes.end()) == 0)
    throw std::invalid_argument("--blocks: at least one size above 0 is needed");
  return sizes;
}

int64_t renderFrames(const std::vector<Event>& events, const std::string& length, double rate) {
  constexpr double kRingOutSeconds = 2.0;
  if (!length.empty()) return parseFrames(length, rate);
  return (events.empty() ? 0 : events.back().frame) + static_cast<int64_t>(std::lround(kRingOutSeconds * rate));
}

}  // namespace lv2render
