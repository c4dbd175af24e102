// How a p-value is formed from sums of tables.
#ifndef TESMORA_P_VALUE_FORM_H
#define TESMORA_P_VALUE_FORM_H

namespace tesmora {

// One minus the central mass is used only when the result is at least this
// large: its rounding error relative to the p-value is then at most 64 times
// that of the central mass.  Smaller p-values are summed over the extreme
// tables themselves, which keeps their relative accuracy however small they
// are, but costs more where the tails are wide.
constexpr double kComplementFloor = 1.0 / 64;
// Small samples sum their tails table by table at little cost, so they keep
// more of the central mass's accuracy: a few ulps.
constexpr double kSmallComplementFloor = 1.0 / 16;

}  // namespace tesmora

#endif
