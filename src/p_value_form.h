// How a p-value is formed from sums of tables.
#ifndef TESMORA_P_VALUE_FORM_H
#define TESMORA_P_VALUE_FORM_H

namespace tesmora {

// One minus the central mass is used only when the result is at least this
// large: its rounding error relative to the p-value is then at most eight
// times that of the central mass.  Smaller p-values are summed over the
// extreme tables themselves, which keeps their relative accuracy however
// small they are.
constexpr double kComplementFloor = 0.125;

}  // namespace tesmora

#endif
