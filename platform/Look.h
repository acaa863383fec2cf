#pragma once
// The look the windows are laid out for. UI thread only.

class QWidget;

namespace platform {

// The windows' controls sit at fixed positions designed for an 8-point sans serif at 96 dpi,
// 11 pixels high with 13-pixel lines and narrower than today's usual faces. Gives window (and so
// its controls) the condensed cut of the system's sans serif at that size, which comes closest.
void ApplyDesignedFont(QWidget* window);

}  // namespace platform
