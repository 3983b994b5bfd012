// What the playing layer needs of one object instance, whatever host runs
// it: numbers at inlets, bang, a one-number list message ("mic 3",
// "seed 7"), and a stretch of samples into buffers the host owns.
#pragma once

#include <stdint.h>

namespace play {

class ObjectPort {
 public:
  virtual ~ObjectPort() = default;
  // The number takes effect at the object's next vector, as in any host.
  virtual void setInlet(int inlet, float value) = 0;
  virtual void bang() = 0;
  virtual void message(const char* name, int32_t number) = 0;
  // Back to the state the instance had right after it was created and
  // started ("dsp"): its inlets at their values at creation, its strings,
  // filters and random source as a new instance's. Allocates nothing.
  virtual void reset() = 0;
  // Computes `frames` samples (0 <= frames <= maxFrames()) into the outlet
  // buffers, which stay valid until the next call.
  virtual void render(int frames) = 0;
  // render(frames) on each of `count` ports (made by the same host as this
  // one, and none of them writing what another reads): the same samples and
  // state as one after the other. A host that computes several instances
  // of one object together does so here.
  virtual void renderTogether(ObjectPort* const* ports, int count, int frames) {
    for (int i = 0; i < count; ++i) ports[i]->render(frames);
  }
  virtual const float* outlet(int outlet) const = 0;
  virtual int maxFrames() const = 0;
};

}  // namespace play
