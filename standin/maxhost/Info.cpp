// maxhost info: the class as a plug-in registered it, and for the three
// instruments what their description says of each inlet and outlet.
#include <stdio.h>

#include <sstream>

#include "CommandSetup.h"
#include "facts/InstrumentFacts.h"

namespace maxhost {
namespace {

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

std::string number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%g", value);
  return text;
}

// "  inlet 5: frequency, 20 to 2000 Hz, 440 at creation", one line per inlet
// and outlet, from the instrument's description. Nothing for a plug-in that
// is not one of the instruments, or whose inlets and outlets the description
// does not match (a stale or foreign file of the same name).
void describeInstrument(std::ostream& out, const std::string& name, int inlets, int outlets) {
  const facts::Instrument* f = facts::find(name);
  if (f == nullptr) return;
  if (f->inletCount() != inlets || f->outletCount() != outlets) {
    out << "description: none (" << name << " is described with " << f->inletCount() << " inlets and "
        << f->outletCount() << " outlets)\n";
    return;
  }
  out << "description: " << f->summary << "\n";
  for (int i = 0; i < inlets; ++i) {
    const facts::Inlet& in = f->inlets[static_cast<size_t>(i)];
    const std::string unit = *in.unit ? std::string(" ") + in.unit : "";
    out << "  inlet " << i << ": " << in.name << ", " << number(in.lo) << " to " << number(in.hi) << unit << ", "
        << number(in.creation) << " at creation\n";
  }
  for (int j = 0; j < outlets; ++j) out << "  outlet " << j << ": " << f->outlets[static_cast<size_t>(j)] << "\n";
  if (f->listMessage)
    out << "  message: " << f->listMessage->name << " N, N from " << f->listMessage->lo << " to " << f->listMessage->hi
        << "\n";
}

}  // namespace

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
  for (int i = 0; i < inlets; ++i)
    out << "  inlet " << i << ": " << text(standin::assist(instance, kAssistInlet, i)) << "\n";
  for (int j = 0; j < outlets; ++j)
    out << "  outlet " << j << ": " << text(standin::assist(instance, kAssistOutlet, j)) << "\n";
  describeInstrument(out, name, inlets, outlets);
  standin::destroyInstance(instance);
  fputs(out.str().c_str(), stdout);
  fflush(stdout);
  return reportAllocator();
}

}  // namespace maxhost
