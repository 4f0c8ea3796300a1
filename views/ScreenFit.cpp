#include "views/ScreenFit.h"

#include "views/WindowFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace screenfit {

namespace {

const char* const designedMinimum = "screenfit.designedMinimum";
const char* const expectedFrameKey = "screenfit.expectedFrame";

/// `size` at `topLeft`, moved as little as it takes to lie within `room`.
QRect clampedInto(const QRect& room, QPoint topLeft, const QSize& size)
{
    topLeft.setX(std::max(room.left(), std::min(topLeft.x(), room.left() + room.width() - size.width())));
    topLeft.setY(std::max(room.top(), std::min(topLeft.y(), room.top() + room.height() - size.height())));
    return {topLeft, size};
}

/// The frame the window manager puts around `window`: the one it has on show or, before it is
/// shown, the one the window manager expects to give it (asked once: it is the same each time).
QMargins frame(QWidget* window)
{
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && window->isVisible()) {
        return handle->frameMargins();
    }
    QVariant kept = window->property(expectedFrameKey);
    if (!kept.isValid()) {
        kept = QVariant::fromValue(expectedFrame(window).value_or(QMargins()));
        window->setProperty(expectedFrameKey, kept);
    }
    return kept.value<QMargins>();
}

} // namespace

QRect room(QWidget* window, const QScreen* screen)
{
    if (screen == nullptr) {
        screen = window->screen();
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return {};
    }
    return screen->availableGeometry().marginsRemoved(frame(window));
}

void boundMinimum(QWidget* widget, const QSize& room)
{
    QVariant kept = widget->property(designedMinimum);
    if (!kept.isValid()) {
        kept = widget->minimumSize();
        widget->setProperty(designedMinimum, kept);
    }
    const QSize least = kept.toSize().boundedTo(room);
    if (widget->minimumSize() != least) {
        widget->setMinimumSize(least);
    }
}

void place(QWidget* window, QSize designed, const QRect& anchor)
{
    const QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    const QRect space = room(window, screen);
    if (space.isEmpty()) {
        window->resize(designed);
        return;
    }
    QSize size = designed.boundedTo(space.size());
    if (window->minimumSize() == window->maximumSize()) {
        window->setFixedSize(size);
    } else {
        // The minimum its content asks for, settled before the platform window exists (set on
        // one, it becomes a size hint that the offscreen platform answers with a warning).
        if (!window->isVisible() && window->layout() != nullptr) {
            window->ensurePolished();
            window->layout()->activate();
        }
        size = size.expandedTo(window->minimumSize());
    }
    QPoint topLeft;
    if (anchor.isValid()) {
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.top());
    } else {
        topLeft = space.center() - QPoint(size.width() / 2, size.height() / 2);
    }
    window->setGeometry(clampedInto(space, topLeft, size));
}

void setGeometryInside(QWidget* window, const QRect& wanted)
{
    const QRect space = room(window);
    const QRect inside =
        space.isEmpty() ? wanted : clampedInto(space, wanted.topLeft(), wanted.size().boundedTo(space.size()));
    // Asked again for the place it has, a window manager may still move it (by its frame).
    if (inside != window->geometry()) {
        window->setGeometry(inside);
    }
}

} // namespace screenfit
