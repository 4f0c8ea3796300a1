#pragma once
// What the runs under a window manager share: openbox on the virtual X server, a panel that takes
// a strip of the screen, and a record of where the X server put every top-level window, frame and
// title bar included, while it was on show.

#include "RealRunSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace wmrun {

inline xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

/// The 32-bit values of `window`'s property `name` of `type`.
inline std::vector<uint32_t> values(xcb_connection_t* connection, xcb_window_t window, const char* name,
                                    xcb_atom_t type)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom(connection, name), type, 0, 1024), nullptr);
    std::vector<uint32_t> read;
    if (reply != nullptr && reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        read.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return read;
}

inline xcb_screen_t* firstScreen(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

/// The part of the screen that windows may take: the window manager's work area (the screen less
/// its panels), else the whole screen.
inline QRect workArea(xcb_connection_t* connection)
{
    const xcb_screen_t* screen = firstScreen(connection);
    const std::vector<uint32_t> area = values(connection, screen->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    if (area.size() >= 4) {
        return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    }
    return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

/// What the window manager puts around `client` (_NET_FRAME_EXTENTS), in the screen's pixels.
inline QMargins frameExtents(xcb_connection_t* connection, xcb_window_t client)
{
    const std::vector<uint32_t> extents = values(connection, client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    if (extents.size() != 4) {
        return {};
    }
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

/// Whether a window manager manages the screen: the check window named on the root names itself.
inline bool windowManagerRuns(xcb_connection_t* connection)
{
    const xcb_window_t root = firstScreen(connection)->root;
    const std::vector<uint32_t> check = values(connection, root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return check.size() == 1 && values(connection, check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
}

/// openbox from the PATH; empty where it is not installed.
inline QString openboxProgram() { return QStandardPaths::findExecutable("openbox"); }

/// openbox on a display, with its files under a folder of the test's; stopped at the latest when
/// this ends.
class Openbox {
public:
    Openbox() = default;
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    ~Openbox() { realrun::end(process); }

    /// Starts it on `display` and waits until it manages the screen; false where it did not.
    bool start(const QString& display, const std::filesystem::path& home, xcb_connection_t* connection)
    {
        std::filesystem::create_directories(home);
        QProcessEnvironment env = realrun::displayEnvironment(display);
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QString::fromStdString((home / "openbox.err").string()));
        process.start(openboxProgram(), {"--sm-disable"});
        if (!process.waitForStarted()) {
            return false;
        }
        return realrun::waitFor([&] { return process.state() == QProcess::Running && windowManagerRuns(connection); },
                                20000);
    }

private:
    QProcess process;
};

/// A panel across the top of the screen that windows keep clear of: a dock window that reserves
/// the strip with _NET_WM_STRUT_PARTIAL, as a desktop's top bar does. It lives as long as the
/// connection it was made on.
inline bool showTopPanel(xcb_connection_t* connection, int height)
{
    const xcb_screen_t* screen = firstScreen(connection);
    const int width = screen->width_in_pixels;
    const xcb_window_t panel = xcb_generate_id(connection);
    const uint32_t background = 0x303030;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    const xcb_atom_t dock = atom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel, atom(connection, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &dock);
    // left, right, top, bottom, then the start and end of each strip along its edge
    const uint32_t strut[12] = {0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, uint32_t(width - 1), 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel, atom(connection, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel, atom(connection, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                        32, 4, strut);
    // Where it asks to be (the user's and the program's position and size), as panels do, or the
    // window manager would place it as it places any window.
    const uint32_t hints[18] = {1 | 2 | 4 | 8, 0, 0, uint32_t(width), uint32_t(height)};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, panel, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
    xcb_map_window(connection, panel);
    xcb_flush(connection);
    const auto atTheTop = [&] {
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, panel, screen->root, 0, 0), nullptr);
        const bool top = origin != nullptr && origin->dst_x == 0 && origin->dst_y == 0;
        std::free(origin);
        return top;
    };
    return realrun::waitFor([&] { return workArea(connection).top() == height && atTheTop(); }, 20000);
}

/// Every place a top-level window of the screen took while on show (mapped, or moved or resized
/// while mapped), as the X server reports it to a client that watches the root window's children:
/// under a window manager these are the frames, title bars included; on a bare server, the
/// windows themselves. Menus and tooltips (override-redirect) are left out.
class FrameWatch {
public:
    struct Place {
        xcb_window_t window;
        QRect rect;
    };

    FrameWatch() = default;
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;
    ~FrameWatch()
    {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }

    /// Starts watching `display`; false where it cannot be reached.
    bool start(const QString& display)
    {
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            return false;
        }
        root = firstScreen(connection)->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        // A window of its own, never shown, to ask the window manager for an answer (sync()).
        probe = xcb_generate_id(connection);
        const uint32_t propertyMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &propertyMask);
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        drain();
        return true;
    }

    /// Takes in what the server has reported so far.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            take(event);
            std::free(event);
        }
    }

    /// Takes in everything that follows from what any client asked of the server or of the window
    /// manager before this call: where a window manager runs, it is asked for a frame estimate
    /// (it answers in the order it was asked), else a round trip to the server suffices. False
    /// where the window manager did not answer.
    bool sync()
    {
        if (!windowManagerRuns(connection)) {
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            drain();
            return true;
        }
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = probe;
        message.type = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        answered = false;
        return realrun::waitFor(
            [&] {
            drain();
            return answered;
            },
            10000);
    }

    /// How many places were recorded so far, to look at those that come after.
    size_t mark()
    {
        drain();
        return places.size();
    }

    /// The places recorded since `from` (a mark).
    std::vector<Place> since(size_t from)
    {
        drain();
        return {places.begin() + std::ptrdiff_t(std::min(from, places.size())), places.end()};
    }

    /// The top-level window that holds `client`: its frame, or itself on a bare server.
    xcb_window_t topLevelOf(xcb_window_t client)
    {
        xcb_window_t window = client;
        for (;;) {
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
            if (tree == nullptr) {
                return XCB_WINDOW_NONE;
            }
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root || parent == XCB_WINDOW_NONE) {
                return window;
            }
            window = parent;
        }
    }

    /// Where the top-level window is now, as last reported.
    QRect placeOf(xcb_window_t topLevel)
    {
        drain();
        const auto found = windows.find(topLevel);
        return found != windows.end() ? found->second.rect : QRect();
    }

private:
    struct Known {
        QRect rect;
        bool mapped = false;
        bool overrideRedirect = false;
    };

    static QRect outer(int x, int y, int width, int height, int border)
    {
        return {x, y, width + 2 * border, height + 2 * border};
    }

    void record(xcb_window_t window)
    {
        const Known& known = windows[window];
        if (known.mapped && !known.overrideRedirect) {
            places.push_back({window, known.rect});
        }
    }

    void take(const xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == root) {
                windows[created->window] = {
                    outer(created->x, created->y, created->width, created->height, created->border_width), false,
                    created->override_redirect != 0};
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configured->event == root && windows.count(configured->window) != 0) {
                Known& known = windows[configured->window];
                known.rect = outer(configured->x, configured->y, configured->width, configured->height,
                                   configured->border_width);
                known.overrideRedirect = configured->override_redirect != 0;
                record(configured->window);
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (mapped->event == root && windows.count(mapped->window) != 0) {
                windows[mapped->window].mapped = true;
                record(mapped->window);
            }
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* unmapped = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (unmapped->event == root && windows.count(unmapped->window) != 0) {
                windows[unmapped->window].mapped = false;
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            // A window manager takes a client into its frame: the client is no top-level any more.
            const auto* reparented = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (reparented->event == root && reparented->parent != root) {
                windows.erase(reparented->window);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY:
            windows.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        case XCB_PROPERTY_NOTIFY:
            answered = answered || reinterpret_cast<const xcb_property_notify_event_t*>(event)->window == probe;
            break;
        default:
            break;
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t probe = XCB_WINDOW_NONE;
    bool answered = false;
    std::map<xcb_window_t, Known> windows;
    std::vector<Place> places;
};

} // namespace wmrun
