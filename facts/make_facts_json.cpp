// Writes the facts table as JSON, for the generators that are not C++ (the
// Pd help patches: tools/make_pd_help.py). Built and run by the build:
//   make_facts_json OUTPUT_FILE
// The file holds {"instruments": [...]}, each instrument with the fields of
// facts::Instrument under the same names; a number is the shortest decimal
// that reads back as the table's own value (as a float where the table holds
// a float), so 0.995f is written 0.995 and 440.0f 440.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <string>

#include "facts/InstrumentFacts.h"

namespace {

std::string shortest(double value, bool isFloat) {
  if (!(value == value) || value - value != 0.0) return "null";  // JSON has no NaN or infinity
  char text[64];
  if (value == static_cast<double>(static_cast<long long>(value)) && fabs(value) < 1e15) {
    snprintf(text, sizeof text, "%.0f", value);  // 440, not 4.4e+02
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, value);
    if (isFloat ? strtof(text, nullptr) == static_cast<float>(value) : strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string number(float value) { return shortest(value, true); }
std::string number(double value) { return shortest(value, false); }

std::string quoted(const char* s) {
  std::string q = "\"";
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      q += escaped;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

const char* boolean(bool b) { return b ? "true" : "false"; }

void writeInstrument(std::ostream& o, const facts::Instrument& i) {
  o << "    {\n"
    << "      \"object\": " << quoted(i.object) << ",\n"
    << "      \"stem\": " << quoted(i.stem) << ",\n"
    << "      \"summary\": " << quoted(i.summary) << ",\n"
    << "      \"inlets\": [\n";
  for (size_t k = 0; k < i.inlets.size(); ++k) {
    const facts::Inlet& in = i.inlets[k];
    o << "        {\"name\": " << quoted(in.name) << ", \"creation\": " << number(in.creation)
      << ", \"lo\": " << number(in.lo) << ", \"hi\": " << number(in.hi) << ", \"sounding\": " << number(in.sounding)
      << ", \"unit\": " << quoted(in.unit) << "}" << (k + 1 < i.inlets.size() ? "," : "") << "\n";
  }
  o << "      ],\n      \"outlets\": [";
  for (size_t k = 0; k < i.outlets.size(); ++k) o << (k ? ", " : "") << quoted(i.outlets[k]);
  o << "],\n"
    << "      \"intHandler\": " << boolean(i.intHandler) << ",\n"
    << "      \"bang\": " << boolean(i.bang) << ",\n"
    << "      \"bangSounds\": " << boolean(i.bangSounds) << ",\n"
    << "      \"listMessage\": ";
  if (i.listMessage) {
    o << "{\"name\": " << quoted(i.listMessage->name) << ", \"lo\": " << i.listMessage->lo
      << ", \"hi\": " << i.listMessage->hi << "}\n";
  } else {
    o << "null\n";
  }
  o << "    }";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_facts_json OUTPUT_FILE\n";
    return 2;
  }
  std::ofstream o(argv[1]);
  o << "{\n  \"instruments\": [\n";
  const auto& all = facts::all();
  for (size_t k = 0; k < all.size(); ++k) {
    writeInstrument(o, all[k]);
    o << (k + 1 < all.size() ? ",\n" : "\n");
  }
  o << "  ]\n}\n";
  o.close();
  if (!o) {
    std::cerr << "make_facts_json: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
