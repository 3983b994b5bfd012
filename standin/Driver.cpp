// The driving API and the signal generators.
#include "Driver.h"

#include <float.h>
#include <math.h>

#include <utility>

namespace standin {

// Halfway between the largest float and 2^128: from here on a value rounds
// to infinity (the tie too, to the even significand), below it to a float.
constexpr double kRoundsToInfinity = 0x1.ffffffp+127;

float toSample(double value) {
  // Rounded to the nearest float as a number is on its way to an object: a
  // value printed from the largest float (3.4028235e38) is that float.
  if (value >= kRoundsToInfinity) return INFINITY;
  if (value <= -kRoundsToInfinity) return -INFINITY;
  return static_cast<float>(value);  // a NaN stays a NaN
}

Generator constantSignal(double value) {
  const float sample = toSample(value);
  return [sample](int64_t, double) { return sample; };
}

Generator sineSignal(double hz, double amplitude, double offset) {
  constexpr double kTwoPi = 6.283185307179586;
  return [=](int64_t n, double rate) {
    return toSample(offset + amplitude * sin(kTwoPi * hz * (static_cast<double>(n) / rate)));
  };
}

Generator rampSignal(double from, double to, std::function<int64_t(double rate)> length) {
  // The length is worked out again only when the rate changes.
  return [=, length = std::move(length), lengthRate = NAN, samples = int64_t{0}](int64_t n, double rate) mutable {
    if (!(rate == lengthRate)) {
      samples = length(rate);
      lengthRate = rate;
    }
    if (n < samples) {
      return toSample(from + (to - from) * (static_cast<double>(n) / static_cast<double>(samples)));
    }
    return toSample(to);
  };
}

Generator noiseSignal(double amplitude, uint32_t seed) {
  return [amplitude, state = seed](int64_t, double) mutable {
    state = state * 1664525u + 1013904223u;
    return toSample(amplitude * ((static_cast<double>(state >> 8) / 8388608.0) - 1.0));
  };
}

bool Driver::create(float rate) {
  if (instance_ != nullptr || class_ == nullptr) return instance_ != nullptr;
  setSampleRate(rate);
  instance_ = createInstance(class_);
  if (instance_ == nullptr) return false;
  signals_.assign(static_cast<size_t>(inletCount(instance_)), Signal{});
  rate_ = rate;
  vectorSize_ = 0;
  started_ = false;
  return true;
}

void Driver::destroy() {
  if (instance_ == nullptr) return;
  destroyInstance(instance_);
  instance_ = nullptr;
  signals_.clear();
  started_ = false;
}

int Driver::outlets() const { return instance_ ? outletCount(instance_) : 0; }

bool Driver::sendFloat(int inlet, double value) { return standin::sendFloat(instance_, inlet, value); }
bool Driver::sendInt(int inlet, int32_t value) { return standin::sendInt(instance_, inlet, value); }
bool Driver::sendBang(int inlet) { return standin::sendBang(instance_, inlet); }
bool Driver::sendList(int inlet, const std::string& selector, const std::vector<Atom>& atoms) {
  return standin::sendList(instance_, inlet, selector.c_str(), atoms);
}

void Driver::connect(int inlet, Generator generator) {
  Signal& signal = signals_.at(static_cast<size_t>(inlet));
  signal.generator = std::move(generator);
  signal.n = 0;
}

bool Driver::connected(int inlet) const { return static_cast<bool>(signals_.at(static_cast<size_t>(inlet)).generator); }

void Driver::dsp(double rate, int vectorSize, bool restartSignals) {
  std::vector<int16_t> connections;
  for (Signal& signal : signals_) {
    connections.push_back(signal.generator ? 1 : 0);
    if (restartSignals) signal.n = 0;
  }
  startDsp(instance_, static_cast<float>(rate), vectorSize, connections);
  rate_ = rate;
  vectorSize_ = vectorSize < 0 ? 0 : vectorSize;
  started_ = true;
}

void Driver::fillInlets() {
  for (size_t i = 0; i < signals_.size(); ++i) {
    Signal& signal = signals_[i];
    if (!signal.generator) continue;
    float* vector = inletVector(instance_, static_cast<int>(i));
    for (int s = 0; s < vectorSize_; ++s) vector[s] = signal.generator(signal.n + s, rate_);
    signal.n += vectorSize_;
  }
}

void Driver::runChain() { runVector(instance_); }

void Driver::run(int count) {
  for (int v = 0; v < count; ++v) {
    fillInlets();
    runChain();
  }
}

const float* Driver::inlet(int i) const { return inletVector(instance_, i); }
const float* Driver::outlet(int j) const { return outletVector(instance_, j); }

}  // namespace standin
