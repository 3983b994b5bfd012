// maxhost info: the class as a plug-in registered it.
#include <stdio.h>

#include <sstream>

#include "CommandSetup.h"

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
  standin::destroyInstance(instance);
  fputs(out.str().c_str(), stdout);
  fflush(stdout);
  return reportAllocator();
}

}  // namespace maxhost
