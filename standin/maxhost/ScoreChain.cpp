// Driving one instance through a score: the events, the inlet signals, "dsp",
// the chain run vector by vector.
#include "ScoreChain.h"

#include <algorithm>
#include <cmath>

namespace maxhost {
namespace {
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

float ScoreChain::Signal::at(double rate, int64_t rampSamples, int64_t i) const {
  const double t = static_cast<double>(i);
  switch (kind) {
    case ScoreEvent::Kind::SignalConst:
      return static_cast<float>(args[0]);
    case ScoreEvent::Kind::SignalSine:
      return static_cast<float>(args[2] + args[1] * std::sin(kTwoPi * args[0] * (t / rate)));
    case ScoreEvent::Kind::SignalRamp:
      if (i < rampSamples) {
        return static_cast<float>(args[0] + (args[1] - args[0]) * (t / static_cast<double>(rampSamples)));
      }
      return static_cast<float>(args[1]);
    default:
      return 0.0f;
  }
}

ScoreChain::ScoreChain(standin::Class* cls, const std::vector<ScoreEvent>& events, const ChainSettings& settings)
    : cls_(cls), events_(events), settings_(settings), rate_(settings.rate), vectorSize_(settings.vectorSize),
      stopAt_(settings.length) {
  for (const auto& event : events_) {
    if (event.kind == ScoreEvent::Kind::End) {
      stopAt_ = std::min(stopAt_, event.sample);
      break;  // events are in time order
    }
  }
}

ScoreChain::~ScoreChain() { destroy(); }

bool ScoreChain::create() {
  standin::setSampleRate(static_cast<float>(rate_));
  instance_ = standin::createInstance(cls_);
  if (instance_ == nullptr) return false;
  const int inlets = standin::inletCount(instance_);
  for (const auto& event : events_) {
    if (event.inlet < inlets || event.kind == ScoreEvent::Kind::Dsp || event.kind == ScoreEvent::Kind::End) continue;
    destroy();
    throw ScoreError(settings_.scoreName + ":" + std::to_string(event.line) + ": '" + event.inletToken + "': " +
                     settings_.objectName + " has " + std::to_string(inlets) + " inlet" +
                     (inlets == 1 ? "" : "s"));
  }
  signals_.assign(static_cast<size_t>(inlets), Signal{});
  return true;
}

void ScoreChain::start() {
  deliverDue(0);
  sendDsp();
  started_ = true;
}

bool ScoreChain::nextVector() {
  if (!prepareVector()) return false;
  runVector();
  return true;
}

bool ScoreChain::prepareVector() {
  if (vectorSize_ > 0 && position_ >= stopAt_) return false;
  if (vectorSize_ == 0 && emptyCalls_ >= kEmptyVectorCalls) return false;
  if (deliverDue(position_)) sendDsp();
  if (vectorSize_ == 0) {
    ++emptyCalls_;
  } else {
    emptyCalls_ = 0;
  }

  const int n = vectorSize_;
  for (size_t i = 0; i < signals_.size(); ++i) {
    Signal& signal = signals_[i];
    if (signal.kind == ScoreEvent::Kind::SignalOff) continue;
    float* vector = standin::inletVector(instance_, static_cast<int>(i));
    // D follows the rate in force.
    const int64_t rampSamples = signal.duration.toSamples(rate_).value_or(kMaxSamples);
    for (int s = 0; s < n; ++s) vector[s] = signal.at(rate_, rampSamples, signal.n + s);
    signal.n += n;
  }
  return true;
}

void ScoreChain::runVector() {
  standin::runVector(instance_);
  position_ += vectorSize_;
  lastVectorSize_ = vectorSize_;
}

void ScoreChain::destroy() {
  if (instance_ == nullptr) return;
  standin::destroyInstance(instance_);
  instance_ = nullptr;
}

std::vector<const ScoreEvent*> ScoreChain::undelivered() const {
  std::vector<const ScoreEvent*> pending;
  for (size_t i = nextEvent_; i < events_.size(); ++i) {
    if (events_[i].kind != ScoreEvent::Kind::End) pending.push_back(&events_[i]);
  }
  return pending;
}

int ScoreChain::outlets() const { return standin::outletCount(instance_); }
const float* ScoreChain::outlet(int j) const { return standin::outletVector(instance_, j); }

bool ScoreChain::deliverDue(int64_t sample) {
  bool chainChanged = false;
  while (nextEvent_ < events_.size() && events_[nextEvent_].sample <= sample) {
    const ScoreEvent& event = events_[nextEvent_++];
    if (event.isSignal() || event.kind == ScoreEvent::Kind::Dsp) chainChanged = true;
    deliver(event);
  }
  return chainChanged && started_;
}

void ScoreChain::deliver(const ScoreEvent& event) {
  using Kind = ScoreEvent::Kind;
  switch (event.kind) {
    case Kind::Number: {
      const ScoreAtom& atom = event.atoms[0];
      if (atom.kind == ScoreAtom::Kind::Int) {
        if (!standin::sendInt(instance_, event.inlet, atom.integer)) noMethod("int");
      } else if (!standin::sendFloat(instance_, event.inlet, atom.number)) {
        noMethod("float");
      }
      break;
    }
    case Kind::Bang:
      if (!standin::sendBang(instance_, event.inlet)) noMethod("bang");
      break;
    case Kind::Message: {
      std::vector<Atom> atoms;
      for (const auto& a : event.atoms) {
        Atom atom{};
        if (a.kind == ScoreAtom::Kind::Int) {
          atom.type = kAtomInt;
          atom.value.integer = a.integer;
        } else if (a.kind == ScoreAtom::Kind::Float) {
          atom.type = kAtomFloat;
          atom.value.number = static_cast<float>(a.number);
        } else {
          atom.type = kAtomSymbol;
          atom.value.symbol = standin::internSymbol(a.symbol);
        }
        atoms.push_back(atom);
      }
      if (!standin::sendList(instance_, event.inlet, event.selector.c_str(), atoms)) noMethod(event.selector);
      break;
    }
    case Kind::SignalConst:
    case Kind::SignalSine:
    case Kind::SignalRamp:
    case Kind::SignalOff: {
      Signal& signal = signals_[static_cast<size_t>(event.inlet)];
      signal = Signal{};
      signal.kind = event.kind;
      std::copy(std::begin(event.args), std::end(event.args), std::begin(signal.args));
      signal.duration = event.duration;
      break;
    }
    case Kind::Dsp:
      if (event.rate) rate_ = *event.rate;
      if (event.vectorSize) vectorSize_ = *event.vectorSize;
      standin::setSampleRate(static_cast<float>(rate_));
      break;
    case Kind::End:
      break;  // already folded into stopAt_
  }
}

void ScoreChain::sendDsp() {
  std::vector<int16_t> connections;
  for (const auto& signal : signals_) connections.push_back(signal.kind == ScoreEvent::Kind::SignalOff ? 0 : 1);
  standin::startDsp(instance_, static_cast<float>(rate_), vectorSize_, connections);
}

void ScoreChain::noMethod(const std::string& selector) const {
  const std::string text = settings_.objectName + ": no method for '" + selector + "'";
  ::error("%s", text.c_str());
}

}  // namespace maxhost
