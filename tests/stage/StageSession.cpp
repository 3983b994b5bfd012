// The byte-program interpreter shared by the fuzzers and the regression
// replays.
#include "StageSession.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <limits>

#include "PluginLoader.h"
#include "facts/InstrumentFacts.h"

namespace stage {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Numbers that have broken audio code before: signed zeros, subnormals,
// the float limits and just beyond, integer limits, NaN and the infinities,
// and the usual musical values.
constexpr double kValues[kValueTableSize] = {
    0.0,   -0.0,   1.0,          -1.0,          0.5,     0.9,     0.99, 2.0,  4.0,     13.0,     -13.0,
    440.0, 20.0,   1e-3,         1e-45,         1e-40,   FLT_MIN, 1e6,  1e10, FLT_MAX, -FLT_MAX, 1e39,
    1e300, -1e300, 2147483648.0, -2147483649.0, 44100.0, 32767.0, kNaN, kInf, -kInf,   0.127236};

constexpr float kRecoveryRate = 44100.0f;
constexpr int kRecoveryVectorSize = 64;
// Checked after the flush period: with flushSamples at 8192, recovery renders 12288 samples, 192
// vectors of 64, and tests the outputs of the last 64 vectors.
constexpr int kCheckedRecoverySamples = 4096;
constexpr int kMaxVectorSize = 4096;

void discardConsole(standin::ConsoleKind, const char*, void*) {}

// Zero and negative rates count as unusable along with NaN and the infinities, so no finite output
// is demanded while one is set.
bool finiteRate(float rate) { return isfinite(rate) && rate > 0.0f; }

// A double as the host stores it in a 32-bit float: beyond the float range
// it becomes an infinity.
float toFloat(double v) {
  if (v != v) return NAN;
  // Casting a double outside the float range is undefined in C++, so the limits are tested first.
  // NaN fails both comparisons and has to be caught above.
  if (v > FLT_MAX) return INFINITY;
  if (v < -FLT_MAX) return -INFINITY;
  return static_cast<float>(v);
}

std::string describe(double v) {
  char text[64];
  // Nine significant digits tell any two floats apart.
  snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Every digit, for the decode trace.
std::string exact(double v) {
  char text[64];
  // Seventeen significant digits identify any double, so equal trace lines mean equal operands.
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

// Strips the directory and the last extension: "plugins/dripple~.so" gives "dripple~", and a bare
// "dripple~" comes back unchanged. The result is the key for facts::find.
std::string objectName(const std::string& pluginPath) {
  size_t slash = pluginPath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? pluginPath : pluginPath.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Callers must check `error` before they rely on run(): after a failure driver_ stays null, no
// instance can be made, and run() returns "" without having tested anything.
Session::Session(const std::string& pluginPath, std::string& error) {
  const std::string name = objectName(pluginPath);
  const facts::Instrument* instrument = facts::find(name);
  if (instrument == nullptr) {
    error = "'" + name + "' is not an instrument this session knows";
    return;
  }
  if (standin::Class* cls = standin::loadPlugin(pluginPath, error)) driver_ = std::make_unique<standin::Driver>(cls);
  // Finite, in-range numbers for every inlet: the instrument must come back
  // to finite output from whatever a program left behind.
  for (const facts::Inlet& inlet : instrument->inlets) defaults_.push_back(inlet.sounding);
  bangSounds_ = instrument->bangSounds;
  standin::setConsoleSink(&discardConsole, nullptr);
}

// The instance is freed while the discarding sink is still installed, so anything its free routine
// prints is dropped too.
Session::~Session() {
  destroy();
  standin::setConsoleSink(nullptr, nullptr);
}

// Past the end position_ stays put, so an operation cut short decodes with zero operands and the
// loop in run() then stops.
uint8_t Session::byte() { return position_ < size_ ? data_[position_++] : 0; }

uint32_t Session::word() {
  uint32_t w = 0;
  // Low byte first by shifting, so the result doesn't depend on the processor's byte order: 01 02
  // 00 00 gives 513.
  for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(byte()) << (8 * i);
  return w;
}

// Selector 26 picks 44100 from the table; selectors 32 to 253 give -12 to 15.625 in steps of 1/8.
double Session::value() {
  const uint8_t selector = byte();
  if (selector < kValueTableSize) return kValues[selector];
  if (selector == 254) {
    const uint32_t w = word();
    float f;
    memcpy(&f, &w, sizeof f);
    return f;
  }
  if (selector == 255) {
    // The two halves are read in separate statements, which fixes the low word as the first four
    // bytes.
    const uint64_t low = word();
    const uint64_t bits = low | (static_cast<uint64_t>(word()) << 32);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
  }
  return (static_cast<int>(selector) - 128) / 8.0;
}

void Session::note(const std::string& line) {
  if (tracing) trace += line + "\n";
}

void Session::fail(const std::string& problem) {
  // Keeps the first problem: a later one, such as an allocator complaint from the closing
  // destroy(), doesn't replace the cause.
  if (problem_.empty()) problem_ = problem;
}

// Clears only the summary flag, which suspends the output check. The per-inlet and rate flags are
// the callers' to set; run() raises clean_ again once isClean() holds.
void Session::markDirty() { clean_ = false; }

bool Session::isClean() const {
  if (rateDirty_) return false;
  for (bool dirty : inletDirty_) {
    if (dirty) return false;
  }
  return true;
}

void Session::create(float rate) {
  // An instance that already exists is kept, so a second create operation changes nothing.
  if (driver_ == nullptr || instance() != nullptr) return;
  if (!driver_->create(rate)) {
    fail("the new routine returned no instance");
    return;
  }
  inlets_ = driver_->inlets();
  outlets_ = driver_->outlets();
  inletDirty_.assign(static_cast<size_t>(inlets_), false);
  rateDirty_ = !finiteRate(rate);
  rate_ = rate;
  // Makes the next runVectors() call startDsp() before it computes anything.
  audioOn_ = false;
  dspPending_ = false;
  // A fresh object with finite inputs must give finite output from its
  // first sample on.
  clean_ = isClean();
  // Backdating the clock by a whole flush period opens the output check at once: at sample 0 it
  // becomes -8192, and 0 - (-8192) already reaches the limit of 8192.
  cleanSince_ = samples_ - limits.flushSamples;
}

void Session::destroy() {
  if (instance() == nullptr) return;
  driver_->destroy();
  // The allocator is examined after the free and before the reset, which clears the record for the
  // next instance.
  const auto problems = standin::allocatorProblems(true);
  if (!problems.empty()) fail("allocator after free: " + problems.front());
  standin::resetAllocator();
}

void Session::startDsp(float rate, int vectorSize) {
  // Every signal counts from 0 again at each "dsp".
  driver_->dsp(rate, vectorSize, true);
  rate_ = rate;
  vectorSize_ = vectorSize;
  audioOn_ = true;
  dspPending_ = false;
  // Updates only the rate flag; a caller that may pass an unusable rate must also call
  // markDirty(), unless runVectors() does so before the next output check.
  rateDirty_ = !finiteRate(rate);
}

void Session::runVectors(int count) {
  if (instance() == nullptr) return;
  // Connection changes are applied here, so several in a row cost a single restart.
  if (!audioOn_ || dspPending_) startDsp(rate_, vectorSize_);
  for (int c = 0; c < count && problem_.empty(); ++c) {
    // Stops before a vector that would cross the cap. A vector size of 0 never advances samples_,
    // so there only `count` ends the loop.
    if (samples_ + vectorSize_ > limits.maxSamples) return;
    // Inlets are filled before the scan, so that the samples examined are the ones runChain() is
    // about to process.
    driver_->fillInlets();
    for (int i = 0; i < inlets_; ++i) {
      if (!driver_->connected(i)) continue;
      const float* vector = driver_->inlet(i);
      bool finite = true;
      for (int j = 0; j < vectorSize_; ++j) finite = finite && isfinite(vector[j]);
      // The flag is only raised here. A later finite vector or a disconnect leaves it set; a
      // finite number sent to the inlet, or the recovery, lowers it.
      if (!finite) inletDirty_[static_cast<size_t>(i)] = true;
    }
    // Done before the chain runs, so a vector with bad input is exempt from the check below.
    if (!isClean()) markDirty();

    const auto start = std::chrono::steady_clock::now();
    driver_->runChain();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > limits.vectorSeconds) {
      fail("a vector of " + std::to_string(vectorSize_) + " samples took " + describe(seconds) + " s");
    }

    // If the inputs became finite at sample 1000, checking begins with the first vector that
    // starts at sample 9192 or later.
    if (clean_ && samples_ - cleanSince_ >= limits.flushSamples) {
      for (int j = 0; j < outlets_; ++j) {
        const float* out = driver_->outlet(j);
        for (int k = 0; k < vectorSize_; ++k) {
          if (!isfinite(out[k])) {
            fail("outlet " + std::to_string(j) + " sample " + std::to_string(k) + " is " + describe(out[k]) +
                 " with every input finite for " + std::to_string(samples_ - cleanSince_) + " samples");
            return;
          }
        }
      }
    }
    samples_ += vectorSize_;
  }
}

void Session::recover() {
  if (instance() == nullptr) create(kRecoveryRate);
  if (instance() == nullptr) return;
  // Signals go first, since a connected one could feed non-finite samples again and mark its inlet
  // dirty.
  for (int i = 0; i < inlets_; ++i) driver_->disconnect(i);
  for (int i = 0; i < inlets_ && i < static_cast<int>(defaults_.size()); ++i) {
    standin::sendFloat(instance(), i, defaults_[static_cast<size_t>(i)]);
    inletDirty_[static_cast<size_t>(i)] = false;
  }
  if (bangSounds_) standin::sendBang(instance(), 0);
  startDsp(kRecoveryRate, kRecoveryVectorSize);
  clean_ = true;
  // Unlike a fresh object, this one may still hold bad values from the program, so it gets the
  // full flush period before its outputs count.
  cleanSince_ = samples_;
  const long total = limits.flushSamples + kCheckedRecoverySamples;
  const long saved = limits.maxSamples;
  limits.maxSamples = samples_ + total;  // the recovery always runs in full
  runVectors(static_cast<int>(total / kRecoveryVectorSize));
  limits.maxSamples = saved;
}

// Resets the per-program state so that a result doesn't depend on the program before it. `data` is
// read only during the call and may be null when `size` is 0.
std::string Session::run(const uint8_t* data, size_t size) {
  data_ = data;
  size_ = size;
  position_ = 0;
  samples_ = 0;
  problem_.clear();
  trace.clear();
  note("program of " + std::to_string(size) + " bytes");
  rate_ = kRecoveryRate;
  vectorSize_ = 64;
  standin::resetAllocator();

  while (position_ < size_ && problem_.empty()) {
    // The modulo makes any byte an opcode: 12 decodes as create, like 0.
    const int op = byte() % kOpCount;
    if (op == kOpCreate) {
      const float rate = toFloat(value());
      // The argument count is consumed though unused; without this read the following bytes would
      // decode as different operations.
      byte();
      note("create " + exact(rate));
      create(rate);
      continue;
    }
    // Handled ahead of the implicit creation below, so the failing allocation can fall inside the
    // creation itself.
    if (op == kOpFailAllocation) {
      const int after = 1 + byte() % 16;
      note("fail allocation " + std::to_string(after));
      // The target is an absolute allocation number: after 10 allocations, an operand of 3 makes
      // number 14 fail.
      standin::failAllocation(standin::allocationCount() + after);
      continue;
    }
    // The remaining operations need an instance, so one is made at the recovery rate. Even a
    // leading free creates an object and then frees it.
    if (instance() == nullptr) {
      note("create");
      create(kRecoveryRate);
      if (instance() == nullptr) break;
    }
    switch (op) {
      case kOpFloat: {
        // The byte is signed, so 0xFF addresses inlet -1. Such messages are still sent; only the
        // flag update is limited to real inlets.
        const int inlet = static_cast<int8_t>(byte());
        const double v = value();
        note("float " + std::to_string(inlet) + " " + exact(v));
        standin::sendFloat(instance(), inlet, v);
        if (inlet >= 0 && inlet < inlets_) {
          // A finite double beyond the float range stores as an infinity.
          const bool finite = isfinite(toFloat(v));
          inletDirty_[static_cast<size_t>(inlet)] = !finite;
          if (!finite) markDirty();
        }
        break;
      }
      case kOpInt: {
        const int inlet = static_cast<int8_t>(byte());
        const int32_t v = static_cast<int32_t>(word());
        note("int " + std::to_string(inlet) + " " + std::to_string(v));
        standin::sendInt(instance(), inlet, v);
        // Every 32-bit integer is finite as a float, so it clears the flag without a test.
        if (inlet >= 0 && inlet < inlets_) inletDirty_[static_cast<size_t>(inlet)] = false;
        break;
      }
      case kOpBang: {
        const int inlet = static_cast<int8_t>(byte());
        note("bang " + std::to_string(inlet));
        standin::sendBang(instance(), inlet);
        break;
      }
      case kOpList: {
        const uint8_t selector = byte();
        const int count = byte() % 9;
        const char* name = selector % 4 == 3 ? "foo" : "mic";
        std::string line = std::string("list ") + name;
        std::vector<Atom> atoms(static_cast<size_t>(count));
        for (Atom& a : atoms) {
          const uint8_t type = byte();
          // One type byte in four takes a further byte as the type itself, which also produces
          // types outside the usual three.
          a.type = static_cast<int16_t>(type % 4 == 3 ? static_cast<int8_t>(byte()) : type % 4);
          const uint32_t w = word();
          memcpy(&a.value, &w, sizeof w);
          // A symbol is a pointer, so raw program bits can't stand in for it; the low bit picks
          // one of two interned names.
          if (a.type == kAtomSymbol) a.value.symbol = standin::internSymbol(w & 1 ? "foo" : "mic");
          char item[32];
          // Prints the program's word, not the stored value, because a symbol's address could
          // differ between runs.
          snprintf(item, sizeof item, " %d:%u", a.type, static_cast<unsigned>(w));
          line += item;
        }
        const int inlet = static_cast<int8_t>(byte());
        note(line + " at " + std::to_string(inlet));
        standin::sendList(instance(), inlet, name, atoms);
        break;
      }
      case kOpConnect: {
        // One result lies just past the last inlet: with two inlets, byte 2 connects nothing. Its
        // operands are still read, which keeps the decoding in step.
        const int inlet = byte() % (inlets_ + 1);
        const SignalKind kind = static_cast<SignalKind>(byte() % kSignalKinds);
        const double a = value();
        double b = 0, c = 0;
        if (kind == SignalKind::kSine) {
          b = value();
          c = value();
        }
        note("connect " + std::to_string(inlet) + " kind " + std::to_string(static_cast<int>(kind)) + " " + exact(a) +
             " " + exact(b) + " " + exact(c));
        if (inlet < inlets_) {
          driver_->connect(inlet, kind == SignalKind::kConstant ? standin::constantSignal(a)
                                  : kind == SignalKind::kSine   ? standin::sineSignal(a, b, c)
                                                                : standin::noiseSignal(a));
          dspPending_ = true;
        }
        break;
      }
      case kOpDisconnect: {
        const int inlet = byte() % (inlets_ + 1);
        note("disconnect " + std::to_string(inlet));
        if (inlet < inlets_) {
          driver_->disconnect(inlet);
          dspPending_ = true;
        }
        break;
      }
      case kOpDsp: {
        const double rate = value();
        // Low byte first, each read in a statement of its own: the operands
        // of one expression may be read in either order.
        const int low = byte();
        const int high = byte();
        // Bytes 1 and 2 give 1 + 2 * 256 = 513. Sizes run from 0 to 4096, so empty vectors are
        // tried as well.
        const int vs = (low | (high << 8)) % (kMaxVectorSize + 1);
        note("dsp " + exact(rate) + " " + std::to_string(vs));
        startDsp(toFloat(rate), vs);
        if (!isClean()) markDirty();
        break;
      }
      case kOpRun: {
        const int count = 1 + byte() % 16;
        note("run " + std::to_string(count));
        runVectors(count);
        break;
      }
      case kOpFree:
        note("free");
        destroy();
        break;
      case kOpAssist: {
        // Each operand in a statement of its own: two reads as two function
        // arguments may happen in either order.
        const int8_t kind = static_cast<int8_t>(byte());
        const int8_t number = static_cast<int8_t>(byte());
        note("assist " + std::to_string(kind) + " " + std::to_string(number));
        standin::assist(instance(), kind, number);
        break;
      }
      default: break;
    }
    // Acts only on the change from dirty to clean, so the flush clock starts once and later
    // operations don't push it back.
    if (instance() != nullptr && !clean_ && isClean()) {
      clean_ = true;
      cleanSince_ = samples_;
    }
  }
  note(problem_.empty() ? "recover" : "problem: " + problem_);
  // Recovery is skipped after a problem, but the instance is freed either way, and that free can
  // itself set problem_.
  if (problem_.empty()) recover();
  destroy();
  data_ = nullptr;
  return problem_;
}

}  // namespace stage
