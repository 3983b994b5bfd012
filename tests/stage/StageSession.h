// Plays a byte program against one plug-in through the stand-in host, the way
// the command-line host drives it, and checks what must hold whatever a patch
// sends: outputs finite once the inputs are, every vector done in bounded
// time, the allocator clean after every free.
//
// The same interpreter serves the coverage-guided fuzzers (any bytes are a
// valid program) and the regression replays of the normal test suite.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "Driver.h"
#include "HostRuntime.h"

namespace stage {

// What the program does, one byte opcode (taken modulo kOpCount) followed by
// its operands. A program that runs out of bytes reads zeros.
enum Op : uint8_t {
  kOpCreate = 0,           // rate value, argument count byte (the arguments are ignored by the class)
  kOpFloat = 1,            // inlet (signed byte), value
  kOpInt = 2,              // inlet (signed byte), 4-byte integer
  kOpBang = 3,             // inlet (signed byte)
  kOpList = 4,             // selector byte ("mic" unless b % 4 == 3), count byte % 9, atoms: type byte, 4 bytes
  kOpConnect = 5,          // inlet byte, kind byte (constant / sine / noise), values
  kOpDisconnect = 6,       // inlet byte
  kOpDsp = 7,              // rate value, 2-byte vector size % 4097
  kOpRun = 8,              // vector count: 1 + byte % 16
  kOpFree = 9,             //
  kOpAssist = 10,          // kind byte, number byte
  kOpFailAllocation = 11,  // byte: one of the next 16 t_getbytes calls returns null
  kOpCount = 12
};

// Value operand: one selector byte; below kValueTableSize it names a value
// from a table of awkward numbers (zeros, subnormals, limits, NaN,
// infinities), 254 takes a raw 4-byte float, 255 a raw 8-byte double, any
// other a small number (selector - 128) / 8.
constexpr int kValueTableSize = 32;

struct Limits {
  // Samples after the inputs are finite again before the outputs must be:
  // long enough for a non-finite value to leave the longest delay line.
  long flushSamples = 8192;
  // A vector that takes longer than this is a hang.
  double vectorSeconds = 2.0;
  // Cap on the samples one program computes, so that a program stays quick.
  long maxSamples = 1 << 20;
};

// The fuzzers' cap: shorter programs, many more of them; a non-finite value
// still has several flush periods to show itself.
constexpr long kFuzzMaxSamples = 1 << 16;

class Session {
 public:
  // Loads the plug-in (once per process). `error` is set on failure, also
  // for a plug-in that is not one of the instruments.
  Session(const std::string& pluginPath, std::string& error);
  ~Session();

  // Runs the program, then a recovery phase (finite numbers on every inlet,
  // no signals, audio restarted at 44.1 kHz) that must end in finite
  // outputs, then frees the instance. Returns the first problem found, or
  // "" when the program passes.
  std::string run(const uint8_t* data, size_t size);

  Limits limits;
  // With tracing on, run() leaves in `trace` one line per decoded operation
  // with its operands, so that two builds can show they read a program the
  // same way.
  bool tracing = false;
  std::string trace;

 private:
  // A connected signal's shape; the program's kind byte, taken modulo 3,
  // picks one of the three after kNone.
  enum class SignalKind : int8_t { kNone = -1, kConstant = 0, kSine = 1, kNoise = 2 };
  static constexpr int kSignalKinds = 3;

  uint8_t byte();
  uint32_t word();
  double value();

  void create(float rate);
  void destroy();
  void startDsp(float rate, int vectorSize);
  void runVectors(int count);
  void recover();
  void note(const std::string& line);
  void fail(const std::string& problem);
  void markDirty();
  bool isClean() const;

  standin::Instance* instance() const { return driver_ ? driver_->instance() : nullptr; }

  std::unique_ptr<standin::Driver> driver_;
  std::vector<float> defaults_;  // a finite number per inlet for the recovery phase
  bool bangSounds_ = false;      // the recovery phase bangs to start a sound

  const uint8_t* data_ = nullptr;
  size_t size_ = 0, position_ = 0;

  int inlets_ = 0, outlets_ = 0;
  std::vector<bool> inletDirty_;
  bool rateDirty_ = false;
  bool dspPending_ = false;
  bool audioOn_ = false;
  float rate_ = 44100.0f;
  int vectorSize_ = 64;
  long samples_ = 0;     // computed in this program, all instances
  long cleanSince_ = 0;  // sample count at which the inputs became finite
  bool clean_ = true;
  std::string problem_;
};

// Object name ("dripple~") of a plug-in path.
std::string objectName(const std::string& pluginPath);

}  // namespace stage
