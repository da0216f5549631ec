/*
 * Computes three stacked areas of the view as fixed fractions of its width and height.
 */
#include "app/view_layout.h"

namespace velmar {

namespace {
// The casts truncate toward zero: at w = 250, 0.03 gives 7 and 0.97 gives 242.
Edges Scaled(int w, int h, double left, double top, double right, double bottom) {
    return {static_cast<int>(left * w), static_cast<int>(top * h), static_cast<int>(right * w),
            static_cast<int>(bottom * h)};
}
}  // namespace

ViewLayout ComputeViewLayout(int w, int h) {
    return {Scaled(w, h, 0.03, 0.88, 0.97, 0.94), Scaled(w, h, 0.04, 0.57, 0.96, 0.85),
            Scaled(w, h, 0.03, 0.03, 0.97, 0.54)};
}

}  // namespace velmar
