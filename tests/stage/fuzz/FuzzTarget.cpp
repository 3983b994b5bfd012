// libFuzzer entry for one plug-in (STAGE_PLUGIN_PATH): every input is a
// byte program played through the stand-in host; any problem the session
// reports aborts, so libFuzzer keeps the input as a crash.
#include <stdio.h>
#include <stdlib.h>

#include "StageSession.h"

namespace {
stage::Session* session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  session = new stage::Session(STAGE_PLUGIN_PATH, error);
  if (!error.empty()) {
    fprintf(stderr, "stage fuzz: %s\n", error.c_str());
    abort();
  }
  session->limits.maxSamples = stage::kFuzzMaxSamples;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = session->run(data, size);
  if (!problem.empty()) {
    fprintf(stderr, "stage fuzz: %s\n", problem.c_str());
    abort();
  }
  return 0;
}
