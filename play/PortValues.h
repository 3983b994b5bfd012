// The playing layer's port values, as a host hands them over at the start
// of each of its blocks, and which instrument they play.
#pragma once

namespace play {

enum class Instrument { kMandolin, kDripple, kBowed };

// The port values of one host block, before the layer checks them.
struct PortValues {
  static constexpr int kMaxInlets = 8;
  // The control that drives each object inlet (facts::Instrument::
  // controlOf), in the object's inlet order and in the control's units:
  // the note mapping turns it into the inlet's value.
  float inlet[kMaxInlets] = {};
  float number = 0.0f;     // "mic" (mandolin~) or "seed" (dripple~)
  float tuning = 1.0f;     // > 0.5: notes through the tuning
  float clean = 1.0f;      // > 0.5: per-note level, DC filter (not dripple~), limiter
  float gainDb = 0.0f;     // output gain
  float tremoloHz = 0.0f;  // mandolin~: held notes plucked again at this rate; 0: off
  float width = 0.0f;      // one outlet's notes spread over two outputs by pitch, 0 .. 1; 0: mono on both
};

}  // namespace play
