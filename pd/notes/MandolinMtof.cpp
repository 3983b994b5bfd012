// [mandolin.mtof]: a MIDI note (fractional for a bend) in, the value for
// mandolin~'s frequency inlet out, so the note sounds at its equal-tempered
// pitch at Pd's sample rate (play/NoteTuning.h), and at most a quarter of
// that rate (NoteCap.h).
extern "C" {
#include <m_pd.h>
}

#include "pd/notes/NoteCap.h"
#include "play/NoteTuning.h"

namespace {

t_class* mandolinMtofClass;

struct MandolinMtof {
  t_object object;
  t_outlet* frequency;
};

void* mandolinMtofNew() {
  auto* x = reinterpret_cast<MandolinMtof*>(pd_new(mandolinMtofClass));
  x->frequency = outlet_new(&x->object, &s_float);
  return x;
}

void mandolinMtofFloat(MandolinMtof* x, t_floatarg note) {
  const double rate = sys_getsr();
  outlet_float(x->frequency, pdnotes::cappedFrequency(play::mandolinSetting(note, rate).frequency, rate));
}

}  // namespace

// For a class name with a character C names cannot hold, Pd writes it as
// its code (0x2e for the dot) and looks for setup_ before the name.
extern "C" __attribute__((visibility("default"))) void setup_mandolin0x2emtof(void) {
  mandolinMtofClass = class_new(gensym("mandolin.mtof"), reinterpret_cast<t_newmethod>(mandolinMtofNew), nullptr,
                                sizeof(MandolinMtof), CLASS_DEFAULT, A_NULL);
  class_addfloat(mandolinMtofClass, reinterpret_cast<t_method>(mandolinMtofFloat));
}
