// Provisional mandolin~ gains (about -3 dBFS for a 2.7 peak), until the
// measured table replaces them.
#include "play/TuningTables.h"

namespace play::tables {

const MandolinRate kMandolinRates[] = {
    {44100.0, {0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f,0.26f}},
};
const int kMandolinRateCount = sizeof(kMandolinRates) / sizeof(kMandolinRates[0]);

}  // namespace play::tables
