// Driving one instance through a score: the events, the inlet signals, "dsp",
// the chain run vector by vector.
#include "ScoreChain.h"

#include <algorithm>
#include <cmath>

namespace maxhost {
namespace {

// The generator of a signal connection in a score; none for ~off.
standin::Generator generatorOf(const ScoreEvent& event) {
  switch (event.kind) {
    case ScoreEvent::Kind::SignalConst: return standin::constantSignal(event.args[0]);
    case ScoreEvent::Kind::SignalSine: return standin::sineSignal(event.args[0], event.args[1], event.args[2]);
    case ScoreEvent::Kind::SignalRamp: {
      // D follows the rate in force.
      const Duration duration = event.duration;
      // The lambda holds its own copy of the duration, as the generator can outlive this call. The
      // parser checked only the form of the duration, so one too long at the given rate is capped
      // at kMaxSamples here.
      return standin::rampSignal(event.args[0], event.args[1],
                                 [duration](double rate) { return duration.toSamples(rate).value_or(kMaxSamples); });
    }
    default: return nullptr;
  }
}

}  // namespace

// Call create(), then start(), then nextVector() until it returns false. `events` is held by
// reference and undelivered() returns pointers into it, so the caller must keep it alive and
// unchanged; `settings` is copied.
ScoreChain::ScoreChain(standin::Class* cls, const std::vector<ScoreEvent>& events, const ChainSettings& settings)
    : events_(events),
      settings_(settings),
      driver_(cls),
      rate_(settings.rate),
      vectorSize_(settings.vectorSize),
      stopAt_(settings.length) {
  for (const auto& event : events_) {
    if (event.kind == ScoreEvent::Kind::End) {
      // The earlier end wins: a length of 88200 with !end at 44100 stops at 44100.
      stopAt_ = std::min(stopAt_, event.sample);
      break;  // events are in time order
    }
  }
}

ScoreChain::~ScoreChain() { destroy(); }

bool ScoreChain::create() {
  if (!driver_.create(static_cast<float>(rate_))) return false;
  const int inlets = driver_.inlets();
  for (const auto& event : events_) {
    // Host directives carry no inlet, so their default 0 must not be held against an object
    // without inlets.
    if (event.inlet < inlets || event.kind == ScoreEvent::Kind::Dsp || event.kind == ScoreEvent::Kind::End) continue;
    destroy();
    throw ScoreError(settings_.scoreName + ":" + std::to_string(event.line) + ": '" + event.inletToken + "': " +
                     settings_.objectName + " has " + std::to_string(inlets) + " inlet" + (inlets == 1 ? "" : "s"));
  }
  return true;
}

// started_ is still false during the delivery, so signals and !dsp at time 0 do not ask for a
// "dsp" of their own. The one sent afterwards already has their rate and vector size.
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
  // Tested at the start of a vector, so the length rounds up: 100 samples at size 64 run vectors
  // at 0 and 64, then stop at 128. With size 0 the position stands still, hence the count of calls
  // instead.
  if (vectorSize_ > 0 && position_ >= stopAt_) return false;
  if (vectorSize_ == 0 && emptyCalls_ >= kEmptyVectorCalls) return false;
  if (deliverDue(position_)) sendDsp();
  // Read again after delivery, because a !dsp just delivered may have changed the size.
  if (vectorSize_ == 0) {
    ++emptyCalls_;
  } else {
    emptyCalls_ = 0;
  }

  driver_.fillInlets();
  return true;
}

void ScoreChain::runVector() {
  driver_.runChain();
  position_ += vectorSize_;
  // Recorded because a later !dsp may change vectorSize_ while the outlets still belong to this
  // vector.
  lastVectorSize_ = vectorSize_;
}

void ScoreChain::destroy() { driver_.destroy(); }

std::vector<const ScoreEvent*> ScoreChain::undelivered() const {
  std::vector<const ScoreEvent*> pending;
  for (size_t i = nextEvent_; i < events_.size(); ++i) {
    if (events_[i].kind != ScoreEvent::Kind::End) pending.push_back(&events_[i]);
  }
  return pending;
}

int ScoreChain::outlets() const { return driver_.outlets(); }
const float* ScoreChain::outlet(int j) const { return driver_.outlet(j); }

// An event takes effect at the first vector start at or after its sample: with size 64, one at 70
// waits for 128. Several chain changes in one call lead to a single "dsp".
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
        if (!driver_.sendInt(event.inlet, atom.integer)) noMethod("int");
      } else if (!driver_.sendFloat(event.inlet, atom.number)) {
        noMethod("float");
      }
      break;
    }
    case Kind::Bang:
      if (!driver_.sendBang(event.inlet)) noMethod("bang");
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
          // Message atoms carry 32-bit floats, so the double from the score is rounded here.
          atom.value.number = static_cast<float>(a.number);
        } else {
          atom.type = kAtomSymbol;
          atom.value.symbol = standin::internSymbol(a.symbol);
        }
        atoms.push_back(atom);
      }
      if (!driver_.sendList(event.inlet, event.selector, atoms)) noMethod(event.selector);
      break;
    }
    case Kind::SignalConst:
    case Kind::SignalSine:
    case Kind::SignalRamp:
    case Kind::SignalOff: driver_.connect(event.inlet, generatorOf(event)); break;
    case Kind::Dsp:
      if (event.rate) rate_ = *event.rate;
      if (event.vectorSize) vectorSize_ = *event.vectorSize;
      standin::setSampleRate(static_cast<float>(rate_));
      break;
    case Kind::End: break;  // already folded into stopAt_
  }
}

void ScoreChain::sendDsp() { driver_.dsp(rate_, vectorSize_); }

void ScoreChain::noMethod(const std::string& selector) const {
  // A missing method is reported and the score goes on. The text is passed through "%s" so that a
  // '%' in a selector is not read as a format.
  const std::string text = settings_.objectName + ": no method for '" + selector + "'";
  ::error("%s", text.c_str());
}

}  // namespace maxhost
