// Prints the tuning's inlet values for notes, for the measurements that
// render them through maxhost (tools/measure_tuning.py):
//   note_tuning_print mandolin|bowed RATE NOTE...
// one line per note: note, frequency, gain (mandolin), or note, frequency,
// bow position, bow velocity, gain (bowed), each to float precision. For
// bowed~ a NOTE written PLAYED:BENT gives bowedBentSetting(PLAYED, BENT),
// its line starting with PLAYED:BENT as given.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "play/NoteTuning.h"

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "mandolin") != 0 && strcmp(argv[1], "bowed") != 0)) {
    fprintf(stderr, "usage: note_tuning_print mandolin|bowed RATE NOTE...\n");
    return 2;
  }
  const bool mandolin = strcmp(argv[1], "mandolin") == 0;
  const double rate = atof(argv[2]);
  for (int k = 3; k < argc; ++k) {
    const double note = atof(argv[k]);
    const char* bent = strchr(argv[k], ':');
    if (!mandolin && bent != nullptr) {
      const play::BowedSetting s = play::bowedBentSetting(note, atof(bent + 1), rate);
      printf("%s %.9g %.9g %.9g %.9g\n", argv[k], s.frequency, s.bowPosition, s.bowVelocity, s.gain);
    } else if (mandolin) {
      const play::MandolinSetting s = play::mandolinSetting(note, rate);
      printf("%.9g %.9g %.9g\n", note, s.frequency, s.gain);
    } else {
      const play::BowedSetting s = play::bowedSetting(note, rate);
      printf("%.9g %.9g %.9g %.9g %.9g\n", note, s.frequency, s.bowPosition, s.bowVelocity, s.gain);
    }
  }
  return 0;
}
