/*
 * Restyles a window's own font, keeping its family.
 */
#include "platform/Look.h"

#include <QFont>
#include <QWidget>

namespace platform {

void ApplyDesignedFont(QWidget* window) {
  QFont designed = window->font();
  designed.setStretch(QFont::Condensed);
  // Set in pixels, so font dpi does not alter it.
  designed.setPixelSize(11);
  window->setFont(designed);
}

}  // namespace platform
