// The value the instruments' arithmetic takes for 2 pi: 6.283185307, cut
// off after nine decimals. It is the design's constant, not 2 pi
// (6.283185307179586...): the resonator and vibrato coefficients derived from
// it, and so the output samples, depend on the difference.
#pragma once

inline constexpr double kTruncatedTwoPi = 6.283185307;
