#pragma once
// Where a window opens on the screen. UI thread only (KeepOnScreen); PlaceInside is a pure
// function.
//
// At any scale factor and font resolution a window opens wholly inside the available area of
// its screen (the screen less its panels) where it fits, and with its title bar on the screen
// where it does not; a window that the system or its owner put inside already stays where it is,
// so at 96 dpi on a large screen nothing moves.

#include <QPoint>
#include <QRect>

class QWidget;

namespace platform {

// The top-left corner for a window whose frame (title bar and borders included) is `frame`: the
// frame's own where it lies inside `area`, else moved no further than it takes to bring it
// inside. A frame wider or taller than the area goes to the area's left or top edge, so its title
// bar, with the close box, and its left part stay on the screen.
QPoint PlaceInside(const QRect& frame, const QRect& area);

// Keeps the top-level window inside the available area of its screen as it opens: each time it
// is shown, and once more when the window system's frame (or its choice of position) turns up
// after that, the window is moved by PlaceInside. Whatever the user does with it afterwards is
// left alone. The watcher is a child of the window and goes with it.
void KeepOnScreen(QWidget* window);

}  // namespace platform
