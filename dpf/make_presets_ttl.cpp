// Writes the LV2 preset bundle from the preset table: manifest.ttl and
// presets.ttl in the folder given. With --list instead, prints each preset
// as a line "stem<TAB>name<TAB>symbol=value ..." with every control's
// value, for the checks that measure them.
#include <stdio.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "dpf/Presets.h"
#include "lv2/PortLayout.h"

namespace {

const char* const kStems[] = {"mandolin", "bowed", "dripple"};

// "Near the bridge" -> "near-the-bridge": the last part of the preset's URI.
std::string slug(const std::string& name) {
  std::string s;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      s += c;
    else if (!s.empty() && s.back() != '-')
      s += '-';
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

std::string number(float v) {
  std::ostringstream o;
  o.precision(9);
  o << v;
  std::string s = o.str();
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string presetUri(const lv2ports::Layout& l, const presets::Preset& p) { return l.uri + "/preset/" + slug(p.name); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_presets_ttl BUNDLE_DIR | --list\n");
    return 2;
  }
  try {
    const std::string arg = argv[1];
    std::ostringstream manifest, ttl, list;
    const char* prefixes =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    manifest << prefixes;
    ttl << prefixes;
    for (const char* stem : kStems) {
      const lv2ports::Layout l = lv2ports::layout(stem);
      const auto controls = presets::controls(l);
      for (const presets::Preset* p : presets::forStem(stem)) {
        const std::vector<float> v = presets::values(l, *p);
        const std::string uri = presetUri(l, *p);
        manifest << "<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << l.uri
                 << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
        ttl << "<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << l.uri << "> ;\n    rdfs:label \""
            << l.name << ": " << p->name << "\" ;\n    rdfs:comment \"" << p->comment << "\"";
        list << stem << '\t' << p->name << '\t';
        for (size_t i = 0; i < controls.size(); ++i) {
          ttl << " ;\n    lv2:port [\n        lv2:symbol \"" << controls[i]->symbol << "\" ;\n        pset:value "
              << number(v[i]) << "\n    ]";
          list << (i ? " " : "") << controls[i]->symbol << '=' << number(v[i]);
        }
        ttl << " .\n\n";
        list << '\n';
      }
    }
    if (arg == "--list") {
      fputs(list.str().c_str(), stdout);
      return 0;
    }
    std::ofstream m(arg + "/manifest.ttl"), t(arg + "/presets.ttl");
    m << manifest.str();
    t << ttl.str();
    if (!m || !t) {
      fprintf(stderr, "make_presets_ttl: cannot write into %s\n", arg.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "make_presets_ttl: %s\n", e.what());
    return 1;
  }
}
