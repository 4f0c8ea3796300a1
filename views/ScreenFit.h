#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

/// Where a top-level window may lie: within the available geometry of the screen it opens on
/// (QScreen::availableGeometry, which leaves out panels and docks). Every window goes through
/// here, so that each control can be reached with the mouse on a small screen or at a large
/// scale factor: the designed size where it fits, smaller where it does not (the content then
/// scrolls).
namespace screenfit {

/// The room for `window` on `screen` (its own screen when null): the available geometry less
/// the frame the window manager adds, the one it has on show or, before the first showing, the
/// one the window manager says it will add (asking creates the window's native handle).
QRect room(QWidget* window, const QScreen* screen = nullptr);

/// Lowers `widget`'s minimum size to what `room` holds. The minimum it had the first time is
/// kept, so a window moved on to a larger screen gets it back.
void boundMinimum(QWidget* widget, const QSize& room);

/// Sizes `window` to `designed` bounded by its screen's room (a window of fixed size is fixed at
/// that size) and moves it inside the room: centred on `anchor`'s centre horizontally and on its
/// top edge when `anchor` is valid (a sheet hung from its window), else centred in the room.
void place(QWidget* window, QSize designed, const QRect& anchor = {});

/// Gives `window` the geometry `wanted`, moved (and shrunk if need be) to lie within its
/// screen's room; a window that has that geometry already is left alone.
void setGeometryInside(QWidget* window, const QRect& wanted);

} // namespace screenfit
