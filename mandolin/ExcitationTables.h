// The twelve constant pluck excitation tables, stored one after another:
// table k begins kExcitationTableLength * k values into kExcitationTables.
#pragma once

constexpr int kExcitationTableCount = 12;
constexpr int kExcitationTableLength = 721;  // the last value of each is 0.0

extern const float kExcitationTables[kExcitationTableCount * kExcitationTableLength];
