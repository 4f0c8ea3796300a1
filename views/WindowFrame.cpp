#include "views/WindowFrame.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Last: its macros (None, Bool, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace screenfit {

namespace {

/// How long a window manager that says it answers may take to do so; one that is slower than
/// this is not waited for, and the window is placed as if it had no frame.
constexpr std::chrono::milliseconds answerWithin{500};

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// The 32-bit values of `window`'s property `name` of `type` (at most `count`).
std::vector<uint32_t> values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                             uint32_t count)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, count), nullptr),
        &std::free);
    if (!reply || reply->type != type || reply->format != 32) {
        return {};
    }
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

/// Whether a window manager runs (the check window it names on the root names itself too) and
/// says it answers requests for frame extents.
bool windowManagerAnswers(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> named = values(connection, root, check, XCB_ATOM_WINDOW, 1);
    if (named.size() != 1 || values(connection, named[0], check, XCB_ATOM_WINDOW, 1) != named) {
        return false;
    }
    const std::vector<uint32_t> supported =
        values(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    return std::find(supported.begin(), supported.end(), request) != supported.end();
}

/// Waits until `window`'s property `name` changes, at most until `deadline`.
bool awaitChange(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                 std::chrono::steady_clock::time_point deadline)
{
    pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection), &std::free}) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (change->window == window && change->atom == name) {
                    return true;
                }
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (xcb_connection_has_error(connection) != 0 || left.count() <= 0 ||
            ::poll(&socket, 1, int(left.count())) <= 0) {
            return false;
        }
    }
}

} // namespace

std::optional<QMargins> expectedFrame(QWidget* window)
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return std::nullopt;
    }
    const auto id = xcb_window_t(window->winId());
    // Qt creates the window, with the properties it gives a window on creation (its type and
    // decorations, which the window manager's estimate rests on), on its own connection; a round
    // trip there makes sure the server has it before another connection names it.
    xcb_connection_t* qt = x11->connection();
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));

    // Qt's reader thread takes the events of Qt's connection, so the answer is awaited on one of
    // our own, which sees the window's property changes once it asks for them.
    // On the display Qt uses, which its -display option may have named instead of $DISPLAY.
    const char* display = x11->display() != nullptr ? XDisplayString(x11->display()) : nullptr;
    const std::unique_ptr<xcb_connection_t, Disconnect> own(xcb_connect(display, nullptr));
    xcb_connection_t* connection = own.get();
    if (xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr),
                                             &std::free);
    if (!tree) {
        return std::nullopt; // not a window of this display
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, id, XCB_CW_EVENT_MASK, &mask)));
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !windowManagerAnswers(connection, tree->root, request)) {
        return std::nullopt;
    }

    std::vector<uint32_t> frame = values(connection, id, extents, XCB_ATOM_CARDINAL, 4);
    if (frame.size() != 4) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = request;
        xcb_send_event(connection, 0, tree->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        const auto deadline = std::chrono::steady_clock::now() + answerWithin;
        while (frame.size() != 4 && awaitChange(connection, id, extents, deadline)) {
            frame = values(connection, id, extents, XCB_ATOM_CARDINAL, 4);
        }
        if (frame.size() != 4) {
            return std::nullopt;
        }
    }
    // Left, right, top, bottom, in the screen's pixels; rounded to the window's pixels as Qt
    // rounds the frame of a window on show, so the two agree.
    const qreal ratio = window->windowHandle()->devicePixelRatio();
    const auto scaled = [ratio](uint32_t pixels) { return qRound(qreal(pixels) / ratio); };
    return QMargins(scaled(frame[0]), scaled(frame[2]), scaled(frame[1]), scaled(frame[3]));
}

} // namespace screenfit
