#pragma once
// The console's pictures, drawn in code: the tool bar's 24 x 24 images, the
// grid's 16 x 16 platform images and the info bar's information image.

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace console {

// ImageList1: eleven tool-bar images, by index (0 settings, 2 edit,
// 3 unregister, 4 folder, 5 clear log, 6 info, 7 to terminal, 8 from terminal,
// 9 reset, 10 manage clients; 1 is unused).
std::vector<QIcon> ToolBarImages();

// ImageList2: the platform images (0 unknown, 1 android, 2 iOS, 3 WP, 4 win, 5 CE).
std::vector<QIcon> PlatformImages();

// imgInfo: a 16 x 16 information sign.
QPixmap InfoImage();

}  // namespace console
