// Writes what the web page shows of each instrument, as JSON: its controls
// in the modules' control order (the LV2 ports' order, from the facts table:
// lv2/PortLayout.h) with their ranges, units and labels, and its presets
// (dpf/Presets.cpp) as a value for every control. Built and run by the build:
//   make_web_data OUTPUT_FILE
// Numbers are written with nine significant digits, which read back as the
// same float.
#include <stdio.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "dpf/Presets.h"
#include "lv2/PortLayout.h"

namespace {

// Nine digits are enough for any float widened to double: 0.1f comes out as 0.100000001. The value
// must be finite, since JSON has no spelling for infinity or NaN.
std::string number(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Returns s as a JSON string with its surrounding quotes, so callers add none. Bytes from 0x20 up,
// including those of UTF-8 sequences, pass through unchanged apart from the quote and the
// backslash.
std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (const char ch : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the c < 0x20 test
    // below, so it is compared as unsigned.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      q += escaped;
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// Appends one object of the instruments array. It ends without a comma or newline, because only
// main knows whether another instrument follows.
void writeInstrument(std::ostream& o, const std::string& stem) {
  const lv2ports::Layout layout = lv2ports::layout(stem);
  const facts::Instrument& f = facts::byStem(stem);
  const std::vector<const lv2ports::Port*> controls = presets::controls(layout);
  o << "    {\n      \"stem\": " << quoted(stem) << ",\n      \"name\": " << quoted(layout.name)
    << ",\n      \"object\": " << quoted(f.object) << ",\n      \"summary\": " << quoted(f.summary)
    << ",\n      \"notes\": " << boolean(f.playing.notes) << ",\n      \"channels\": " << f.outputCount()
    << ",\n      \"controls\": [\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    const lv2ports::Port& p = *controls[i];
    // The index is the position in the controls list, counted from 0.
    o << "        {\"index\": " << i << ", \"symbol\": " << quoted(p.symbol) << ", \"name\": " << quoted(p.name)
      << ", \"lo\": " << number(p.lo) << ", \"hi\": " << number(p.hi) << ", \"value\": " << number(p.value)
      << ", \"unit\": " << quoted(p.unit) << ", \"integer\": " << boolean(p.integer)
      << ", \"toggle\": " << boolean(p.toggle) << ", \"logarithmic\": " << boolean(p.logarithmic)
      << ", \"enumeration\": " << boolean(p.enumeration) << ", \"scalePoints\": [";
    for (size_t k = 0; k < p.scalePoints.size(); ++k) {
      o << (k ? ", " : "") << "{\"label\": " << quoted(p.scalePoints[k].label)
        << ", \"value\": " << number(p.scalePoints[k].value) << "}";
    }
    // JSON allows no trailing comma, so the last entry gets none.
    o << "], \"comment\": " << quoted(p.comment) << "}" << (i + 1 < controls.size() ? "," : "") << "\n";
  }
  o << "      ],\n      \"presets\": [\n";
  const std::vector<const presets::Preset*> all = presets::forStem(stem);
  for (size_t n = 0; n < all.size(); ++n) {
    // Values are written without symbols, so a reader can match them to controls only by position.
    const std::vector<float> values = presets::values(layout, *all[n]);
    o << "        {\"name\": " << quoted(all[n]->name) << ", \"comment\": " << quoted(all[n]->comment)
      << ", \"values\": [";
    for (size_t i = 0; i < values.size(); ++i) o << (i ? ", " : "") << number(values[i]);
    o << "]}" << (n + 1 < all.size() ? "," : "") << "\n";
  }
  o << "      ]\n    }";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_web_data OUTPUT_FILE\n";
    return 2;
  }
  try {
    std::ofstream o(argv[1]);
    o << "{\n  \"instruments\": [\n";
    const char* stems[] = {"mandolin", "dripple", "bowed"};
    // The bound 3 and the separator test s < 2 both depend on the length of stems and must change
    // with it.
    for (int s = 0; s < 3; ++s) {
      writeInstrument(o, stems[s]);
      o << (s < 2 ? ",\n" : "\n");
    }
    o << "  ]\n}\n";
    // Closing flushes the buffered text, so the test after it catches late write errors as well as
    // a failed open, which leaves the stream in a failed state.
    o.close();
    if (!o) {
      std::cerr << "make_web_data: cannot write " << argv[1] << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "make_web_data: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
