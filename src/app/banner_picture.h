#pragma once
// The banner picture as the view draws it. Beside "D2Ivuza.bmp" the program
// folder holds "D2Ivuza@2x.bmp", the same picture at twice the resolution; on a
// screen scaled by more than one the sharp one is drawn, unless it is older
// than the picture itself or not twice its size (the picture was replaced).
#include <QImage>
#include <string>

namespace velmar {

// The picture at `path` for a screen of `devicePixelRatio`; a null image when
// there is none. The sharp picture comes with its pixel ratio set.
QImage LoadBanner(const std::string& path, qreal devicePixelRatio);

// "D2Ivuza@2x.bmp" for "D2Ivuza.bmp".
std::string SharpBannerPath(const std::string& path);

}  // namespace velmar
