// Driving one instance the way a host does, on top of HostRuntime.h: create
// it, deliver messages, connect signals to its inlets, send "dsp" and run its
// chain vector by vector. maxhost, the tests and the stage sessions all drive
// plug-ins through this, with the signal generators below written once.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "HostRuntime.h"

namespace standin {

// A signal for an inlet: sample n, counted from the first vector after it
// was connected (or after the last "dsp", see Driver::dsp), at sample rate
// `rate` (the rate of the last "dsp"). Called once per sample, in order.
using Generator = std::function<float(int64_t n, double rate)>;

// A double as a 32-bit sample, rounded to the nearest float as a number
// sent to an inlet is; what rounds beyond the float range becomes an
// infinity of its sign.
float toSample(double value);

// `value` throughout.
Generator constantSignal(double value);
// offset + amplitude sin(2 pi hz n / rate).
Generator sineSignal(double hz, double amplitude = 1.0, double offset = 0.0);
// From `from` to `to` in a straight line over length(rate) samples, then
// `to`; the length follows the rate in force.
Generator rampSignal(double from, double to, std::function<int64_t(double rate)> length);
// amplitude times uniform noise in [-1, 1), from a 32-bit linear
// congruential generator seeded with `seed`; it runs on, whatever n.
Generator noiseSignal(double amplitude, uint32_t seed = 1);

class Driver {
 public:
  explicit Driver(Class* cls) : class_(cls) {}
  ~Driver() { destroy(); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Creates the instance with sys_getsr() reporting `rate`; false when there
  // is no class or the new routine returned none.
  bool create(float rate);
  // Frees the instance with the class's free routine (no-op without one).
  void destroy();
  Instance* instance() const { return instance_; }
  int inlets() const { return static_cast<int>(signals_.size()); }
  int outlets() const;

  // Messages at an inlet; each returns false when the class has no handler.
  bool sendFloat(int inlet, double value);
  bool sendInt(int inlet, int32_t value);
  bool sendBang(int inlet);
  bool sendList(int inlet, const std::string& selector, const std::vector<Atom>& atoms);

  // A signal at an inlet: its generator fills the inlet from the next vector
  // on, counting from 0 there, and the object reads it once the next "dsp"
  // has reported the inlet connected (maxhost sends "dsp" before that
  // vector). An empty generator disconnects.
  void connect(int inlet, Generator generator);
  void disconnect(int inlet) { connect(inlet, nullptr); }
  bool connected(int inlet) const;

  // Sends "dsp" with the current connections. With `restartSignals` every
  // signal counts from 0 again; otherwise each keeps counting from its
  // connection.
  void dsp(double rate, int vectorSize, bool restartSignals = false);
  bool started() const { return started_; }
  double rate() const { return rate_; }
  int vectorSize() const { return vectorSize_; }

  // The host's part of a vector: fills every connected inlet with its next
  // samples. The object's part: runs the chain once. run() does both, for
  // `count` vectors.
  void fillInlets();
  void runChain();
  void run(int count = 1);

  const float* inlet(int i) const;  // the vector of inlet i as last filled
  const float* outlet(int j) const;

 private:
  struct Signal {
    Generator generator;
    int64_t n = 0;  // samples since the first vector after the connection
  };

  Class* class_;
  Instance* instance_ = nullptr;
  std::vector<Signal> signals_;
  double rate_ = 44100.0;
  int vectorSize_ = 0;
  bool started_ = false;
};

}  // namespace standin
