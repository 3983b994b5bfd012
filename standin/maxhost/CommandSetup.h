// What every command does before and after driving a plug-in: finding and
// loading it, reading the settings and the score, checking the creation
// arguments and, at the end, the host allocator.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "HostRuntime.h"
#include "Score.h"
#include "ScoreChain.h"

namespace maxhost {

// A host line on standard error: "maxhost: LINE".
void say(const std::string& line);
// The closest of `names` to a mistyped `word` (a few edits away, by
// insertions, deletions, substitutions and swaps of neighbours), or empty
// when none is close.
std::string closestName(const std::string& word, const std::vector<std::string>& names);

// A path as given (a word with a folder in it, or the name of a file in the
// current folder, as ./NAME), else an object name looked up in the `paths`
// folders, in order, then in the plug-in folder next to the program. Throws
// Exit when the file named is missing or not a regular file.
std::string resolvePlugin(const std::string& word, const std::vector<std::string>& paths);
// Resolves and loads; `name` becomes the object name (the file name without
// its extension), `path` the file loaded. Throws Exit when the file is not a
// plug-in.
standin::Class* load(const std::string& word, const std::vector<std::string>& paths, std::string& name,
                     std::string* path = nullptr);
// Warns about creation arguments the class does not declare.
void checkCreationArguments(const standin::ClassInfo& info, const std::string& name,
                            const std::vector<std::string>& words);
// Prints every allocator problem; the exit status they call for.
int reportAllocator();

// The command line's settings, checked, and the score parsed.
struct Settings {
  double rate = 44100.0;
  int vectorSize = 64;
  int64_t length = 0;
  int64_t from = 0;
  std::vector<ScoreEvent> events;
  std::string scoreName;
  std::vector<uint64_t> failAlloc;  // --fail-alloc, checked
  double gainDb = 0.0;              // --gain
  double gain = 1.0;                // the same as a factor
};
Settings readSettings(const Options& o);

ChainSettings chainSettings(const Settings& s, const std::string& name);
// A warning when events of the score were never delivered (they lie after
// the end of the signal computed).
void warnUndelivered(const ScoreChain& chain, const std::string& scoreName);
// Creates the chain's instance; throws Exit when there is none.
void createOrFail(ScoreChain& chain, const std::string& name);

}  // namespace maxhost
