// The names Windows takes for devices, whatever the folder and extension.
#include <gtest/gtest.h>

#include "Platform.h"

namespace {

TEST(DosDeviceNames, AreTheReservedStemsInAnyCaseWithAnyExtension) {
  for (const char* name :
       {"nul", "NUL.score", "Nul.wav", "aux.score", "con", "prn.f32", "com1.wav", "COM9", "lpt1.score", "LPT9.x.y",
        "nul .wav", "dir/aux.mxe", "C:\\scores\\con.score", "../out/NUL.f32"}) {
    EXPECT_TRUE(maxhost::isDosDeviceName(name)) << name;
  }
  for (const char* name : {"null.score", "nul~.mxe", "com0.wav", "com10", "lpt.score", "auxiliary.wav", "nul/x.score",
                           "x.nul", "mandolin~", "dir.nul/out.wav", "", "conx"}) {
    EXPECT_FALSE(maxhost::isDosDeviceName(name)) << name;
  }
}

}  // namespace
