// The editor's pictures, drawn at run time so that no image files need shipping: the node icons
// by icon number (the document's variableIcon/commandIcon), a picture per link kind for the link
// panel and the "Links" window, the log window's success and failure pictures, and the gauge of
// the "About" window. Used on the GUI thread only.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <cstdint>

namespace kivo::config_kivo {

inline constexpr int kIconCount = 24;

// The icon of a node; an unknown number gives the plain variable icon.
QIcon nodeIcon(int number);
// The picture of a link kind (0..22) at `size` pixels.
QPixmap linkPicture(int32_t linkKind, int size = 40);
QPixmap resultPicture(bool success, int size = 48);
QPixmap aboutPicture(int size = 128);

}  // namespace kivo::config_kivo
