// [bowed.mtof]: a MIDI note (fractional for a bend) in; out, left to right,
// the values for bowed~'s frequency, bow position and bow velocity inlets
// that sound the note at its equal-tempered pitch at Pd's sample rate
// (play/NoteTuning.h), the frequency at most a quarter of that rate
// (NoteCap.h). As Pd objects do, the rightmost goes first, so the
// frequency arrives last, with the bow already in place.
extern "C" {
#include <m_pd.h>
}

#include "pd/notes/NoteCap.h"
#include "play/NoteTuning.h"

namespace {

t_class* bowedMtofClass;

struct BowedMtof {
  t_object object;
  t_outlet* frequency;
  t_outlet* bowPosition;
  t_outlet* bowVelocity;
};

void* bowedMtofNew() {
  auto* x = reinterpret_cast<BowedMtof*>(pd_new(bowedMtofClass));
  x->frequency = outlet_new(&x->object, &s_float);
  x->bowPosition = outlet_new(&x->object, &s_float);
  x->bowVelocity = outlet_new(&x->object, &s_float);
  return x;
}

void bowedMtofFloat(BowedMtof* x, t_floatarg note) {
  const play::BowedSetting s = play::bowedSetting(note, sys_getsr());
  outlet_float(x->bowVelocity, s.bowVelocity);
  outlet_float(x->bowPosition, s.bowPosition);
  outlet_float(x->frequency, pdnotes::cappedFrequency(s.frequency, sys_getsr()));
}

}  // namespace

// For a class name with a character C names cannot hold, Pd writes it as
// its code (0x2e for the dot) and looks for setup_ before the name.
extern "C" __attribute__((visibility("default"))) void setup_bowed0x2emtof(void) {
  bowedMtofClass = class_new(gensym("bowed.mtof"), reinterpret_cast<t_newmethod>(bowedMtofNew), nullptr,
                             sizeof(BowedMtof), CLASS_DEFAULT, A_NULL);
  class_addfloat(bowedMtofClass, reinterpret_cast<t_method>(bowedMtofFloat));
}
