// Prints how the session decodes each program file, one operation a line:
//   stage_decode PLUGIN_PATH FILE...
// scripts/stage-test.sh compares its output from the fuzzers' build (clang)
// with that from a gcc build, so that a saved finding replays as found.
#include <stdio.h>

#include <fstream>
#include <iterator>

#include "StageSession.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: stage_decode PLUGIN_PATH FILE...\n");
    return 2;
  }
  std::string error;
  stage::Session session(argv[1], error);
  if (!error.empty()) {
    fprintf(stderr, "stage_decode: %s\n", error.c_str());
    return 2;
  }
  session.tracing = true;
  session.limits.maxSamples = stage::kFuzzMaxSamples;  // run as the fuzzers run
  for (int a = 2; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) {
      fprintf(stderr, "stage_decode: cannot read %s\n", argv[a]);
      return 2;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    session.run(bytes.data(), bytes.size());
    fputs(session.trace.c_str(), stdout);
  }
  return 0;
}
