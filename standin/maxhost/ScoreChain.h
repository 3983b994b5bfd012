// One instance driven by a score, vector by vector: the events due before
// each vector, the signals connected to its inlets, "dsp" whenever the
// chain changes. `render` and `bench` share it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Driver.h"
#include "HostRuntime.h"
#include "Score.h"

namespace maxhost {

// Perform calls made while the vector size is 0 (no time passes).
constexpr int kEmptyVectorCalls = 100;

struct ChainSettings {
  std::string objectName;  // for "no method" lines
  std::string scoreName;   // for errors found once the inlets are known
  double rate = 44100.0;   // --sr
  int vectorSize = 64;     // --vs
  int64_t length = 0;      // --length, in samples
};

class ScoreChain {
 public:
  ScoreChain(standin::Class* cls, const std::vector<ScoreEvent>& events, const ChainSettings& settings);
  ~ScoreChain();
  ScoreChain(const ScoreChain&) = delete;
  ScoreChain& operator=(const ScoreChain&) = delete;

  // Creates the instance; false when the new routine returned none. Throws
  // ScoreError for an event at an inlet the object does not have (the
  // instance is freed first).
  bool create();
  // Delivers the events of time 0 and sends the first "dsp".
  void start();
  // Computes the next vector; false (and nothing computed) once computing
  // is over: at the length or an `!end`, or after kEmptyVectorCalls calls
  // with a vector size of 0. The same as prepareVector() then runVector().
  bool nextVector();
  // The host's part of a vector: delivers the events due, sends "dsp" when
  // the chain changed and fills the connected inlets; false when computing
  // is over (see nextVector()).
  bool prepareVector();
  // The object's part: runs the signal chain once on the prepared inlets.
  void runVector();
  // Frees the instance with the class's free routine.
  void destroy();

  standin::Instance* instance() const { return driver_.instance(); }
  int64_t position() const { return position_; }  // first sample index of the next vector
  int lastVectorSize() const { return lastVectorSize_; }
  double rate() const { return rate_; }  // rate in force
  int64_t stopAt() const { return stopAt_; }
  int outlets() const;
  // Events not delivered (yet), `!end` left out.
  std::vector<const ScoreEvent*> undelivered() const;
  const float* outlet(int j) const;

 private:
  bool deliverDue(int64_t sample);  // true when "dsp" must be sent again
  void deliver(const ScoreEvent& event);
  void sendDsp();
  void noMethod(const std::string& selector) const;

  const std::vector<ScoreEvent>& events_;
  ChainSettings settings_;
  standin::Driver driver_;
  size_t nextEvent_ = 0;
  double rate_;
  int vectorSize_;
  int lastVectorSize_ = 0;
  int64_t position_ = 0;
  int64_t stopAt_;
  int emptyCalls_ = 0;
  bool started_ = false;
};

}  // namespace maxhost
