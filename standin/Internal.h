// Records shared by the two stand-in host libraries (not seen by plug-ins).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostRuntime.h"

namespace standin {

struct Class {
  ClassInfo info;
  HostMethod newRoutine = nullptr;
  HostMethod freeRoutine = nullptr;
  HostMethod floatHandler = nullptr;
  HostMethod intHandler = nullptr;
  HostMethod bangHandler = nullptr;
  struct Binding {
    std::string name;
    HostMethod method;
    std::vector<int16_t> types;
  };
  std::vector<Binding> bindings;
};

struct ChainEntry {
  PerformRoutine routine;
  std::vector<intptr_t> words;  // words[0] is the routine, 1..k its arguments
};

struct Instance {
  Class* cls = nullptr;
  void* object = nullptr;  // the instance record handed out by newobject()
  int inlets = 0;
  int outlets = 0;
  bool signalInletsDeclared = false;
  // Signal chain, rebuilt at every startDsp().
  int vectorSize = 0;
  std::vector<std::vector<float>> vectors;  // max(inlets, outlets) shared vectors
  std::vector<SignalRecord> records;
  std::vector<int16_t> connections;
  std::vector<ChainEntry> chain;
};

// The string lists the host holds from the start, by list id (StringLists.cpp).
std::map<int32_t, std::vector<std::string>> builtInStringLists();

inline Instance* instanceOf(void* object) {
  return object ? static_cast<Instance*>(static_cast<SignalObjectHeader*>(object)->hostData) : nullptr;
}

}  // namespace standin
