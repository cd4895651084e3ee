// Inside the toolkit layer only: the scroll bar of windows and of scroll-bar
// controls.
//
// Qt pages a bar by its page step, which is also what sizes its thumb. The
// run-time's bars have a thumb of `proportion` positions and page by their
// own page increment: the page step stays the thumb's size, and a page
// action is put right before anyone hears of it.
#pragma once

#include <QScrollBar>

#include <cstdint>

namespace xp_detail {

class scroll_bar : public QScrollBar {
  public:
    // Positions one page click moves the thumb (none for 0 or less).
    int32_t page = 10;

    scroll_bar(Qt::Orientation o, QWidget* parent);
};

}  // namespace xp_detail
