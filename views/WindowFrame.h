#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace screenfit {

/// The frame that the window manager will put around `window` once it is shown, in the window's
/// device-independent pixels, asked of an X11 window manager before mapping
/// (_NET_REQUEST_FRAME_EXTENTS, which creates the window's native handle). Nothing where the
/// platform is not X11, no window manager runs or it does not answer such requests.
std::optional<QMargins> expectedFrame(QWidget* window);

} // namespace screenfit
