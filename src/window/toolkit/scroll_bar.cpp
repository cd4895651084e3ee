// The toolkit's scroll bars: a page action moves by the bar's page increment.
#include "window/toolkit/scroll_bar.h"

#include <algorithm>

namespace xp_detail {

scroll_bar::scroll_bar(Qt::Orientation o, QWidget* parent) : QScrollBar(o, parent) {
    // Connected first, so the slots that report the action (connected by
    // the bar's owner afterwards) see the position this one sets. When the
    // signal comes, Qt has moved the slider by its page step but not yet
    // taken the value over: the move is made again from the value.
    QObject::connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != SliderPageStepAdd && action != SliderPageStepSub) return;
        const long long step = std::max<int32_t>(page, 0);
        const long long to = action == SliderPageStepAdd ? (long long)value() + step : (long long)value() - step;
        setSliderPosition(int(std::clamp<long long>(to, minimum(), maximum())));
    });
}

}  // namespace xp_detail
