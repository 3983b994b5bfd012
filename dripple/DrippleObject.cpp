// The dripple~ object: creation defaults, number inputs, the change rules of
// the four inlets and the vector loop.
#include "dripple/DrippleObject.h"

#include <math.h>

#include "host/SharedValue.h"
#include "host/SignalObjectFrame.h"

namespace {
constexpr double kInt32Limit = 2147483648.0;  // 2^31
}

void DrippleObject::construct() {
  storeShared(spacingInput, kDefaultShapeInput);
  storeShared(spreadInput, kDefaultShapeInput);
  storeShared(baseFrequency, kDefaultBaseFrequency);
  densityApplied = kDefaultDensity;
  baseApplied = kDefaultBaseFrequency;
  spacingApplied = kDefaultShapeInput;
  spreadApplied = kDefaultShapeInput;
  leftGain = kDefaultGain;
  rightGain = kDefaultGain;
  init();
  random.seed(0);
}

int32_t DrippleObject::densityFromNumber(double value) {
  if (value >= kInt32Limit) return INT32_MAX;
  if (value <= -kInt32Limit - 1.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Inlets 0 and 1 store straight into the model, which reads them at once.
// A NaN leaves every inlet as it was.
void DrippleObject::storeNumber(int inlet, double value) {
  if (isnan(value)) return;
  switch (inlet) {
    case kDensityInlet: storeShared(dropDensity, densityFromNumber(value)); break;
    case kBaseInlet: storeShared(baseFrequency, static_cast<float>(value)); break;
    case kSpacingInlet: storeShared(spacingInput, static_cast<float>(value)); break;
    case kSpreadInlet: storeShared(spreadInput, static_cast<float>(value)); break;
    default: break;
  }
}

float DrippleObject::storedControl(int inlet) const {
  switch (inlet) {
    case kDensityInlet: return static_cast<float>(loadShared(dropDensity));
    case kBaseInlet: return loadShared(baseFrequency);
    case kSpacingInlet: return loadShared(spacingInput);
    default: return loadShared(spreadInput);
  }
}

void DrippleObject::bang() {
  post("dripple: zeroing delay lines");
  clear();
}

// The seed is the last number of the list, as an integer like inlet 0's
// (toward zero, saturated); a NaN or a symbol names none.
void DrippleObject::listMessage(int16_t count, const Atom* atoms) {
  for (int16_t a = 0; a < count; ++a) {
    int32_t seed;
    if (atoms[a].type == kAtomInt) {
      seed = atoms[a].value.integer;
    } else if (atoms[a].type == kAtomFloat && !isnan(atoms[a].value.number)) {
      seed = densityFromNumber(atoms[a].value.number);
    } else {
      continue;
    }
    storeShared(seedRequest, kSeedPending | static_cast<uint32_t>(seed));
  }
}

void DrippleObject::applyDensity(float value) {
  double v = value;
  if (v < 1.0) v = 1.0;
  const int32_t density = densityFromNumber(v);
  storeShared(dropDensity, density);
  densityApplied = density;
  // 30 ln(v) / v tends to 0 as v grows; at infinity take that limit rather
  // than inf / inf.
  amplitude[0] = isinf(v) ? 0.0f : static_cast<float>(kDensityAmplitudeScale * log(v) / v);
}

void DrippleObject::perform(const float* v, float* const* outlets, int n) {
  if (const uint64_t request = exchangeShared(seedRequest, uint64_t{0})) {
    random.seed(static_cast<uint32_t>(request));
  }
  if (changed(v[kDensityInlet], static_cast<float>(densityApplied))) applyDensity(v[kDensityInlet]);
  if (changed(v[kBaseInlet], baseApplied)) {
    storeShared(baseFrequency, v[kBaseInlet]);
    baseApplied = v[kBaseInlet];
  }
  if (changed(v[kSpacingInlet], spacingApplied)) {
    storeShared(spacingInput, v[kSpacingInlet]);
    spacingApplied = v[kSpacingInlet];
    spacing = v[kSpacingInlet];
  }
  if (changed(v[kSpreadInlet], spreadApplied)) {
    storeShared(spreadInput, v[kSpreadInlet]);
    spreadApplied = v[kSpreadInlet];
    spread = v[kSpreadInlet];
  }

  float* left = outlets[0];
  float* right = outlets[1];
  for (int j = 0; j < n; ++j) {
    const float s = tick();
    // leftGain may be 1.0000161: a sample near the float limit must not
    // leave as infinity.
    const float l = s * leftGain;
    const float r = s * rightGain;
    left[j] = isfinite(l) ? l : 0.0f;
    right[j] = isfinite(r) ? r : 0.0f;
  }
}

extern "C" PLUGIN_EXPORT int main(void) { return SignalObjectFrame<DrippleObject>::registerClass(); }
