#pragma once
// Where the view puts its three parts, as fractions of its size.
#include <QRect>

namespace velmar {

// Edges as left, top, right, bottom (right and bottom exclusive).
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Edges&, const Edges&) = default;
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
};

struct ViewLayout {
    Edges progress;
    Edges status;
    Edges banner;
};

// Each edge is the width or the height times a constant, in double precision,
// truncated toward zero (0.57 * 800 is 455.99999999999994, so 455).
ViewLayout ComputeViewLayout(int width, int height);

}  // namespace velmar
