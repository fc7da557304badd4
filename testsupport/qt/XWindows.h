#pragma once

// What the X server itself says about this process's windows, and real pointer input through
// the XTEST extension: events that come from the server pass Qt's modality checks as a person's
// do, where events sent to a widget from code skip them. Each helper answers "not on X" (-1,
// nullopt, false) when the program does not run on the xcb platform.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPoint>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace zub::test {

inline xcb_connection_t* XConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// How many tray icon windows of this process a tray host has taken in: their parent is no longer
// the root window, and they are mapped.
inline int EmbeddedTrayIcons() {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return -1;
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0)
            continue;
        const auto window = static_cast<xcb_window_t>(widget->winId());
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        if (tree && attributes && tree->parent != tree->root &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            ++count;
        free(tree);
        free(attributes);
    }
    return count;
}

// A text property of the widget's window as the server holds it (_NET_WM_NAME, WM_NAME);
// nullopt when the window has no such property.
inline std::optional<std::string> WindowTextProperty(QWidget& widget, const char* name) {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return std::nullopt;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return std::nullopt;
    const xcb_atom_t property = atom->atom;
    free(atom);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(widget.winId()), property,
                         XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<std::string> text;
    if (reply->type != XCB_ATOM_NONE)
        text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                           size_t(xcb_get_property_value_length(reply)));
    free(reply);
    return text;
}

// The caption the window manager is given: _NET_WM_NAME.
inline std::optional<std::string> NetWmName(QWidget& widget) {
    return WindowTextProperty(widget, "_NET_WM_NAME");
}

// Where the widget's window lies on the screen, as the server places it (also for a window that
// another client, such as a tray host, has taken in).
inline std::optional<QPoint> ScreenPosition(QWidget& widget) {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(widget.winId()),
                                  screen->root, 0, 0),
        nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint at(reply->dst_x, reply->dst_y);
    free(reply);
    return at;
}

// Moves the pointer to At on the screen, as a person's mouse does.
inline bool MovePointer(QPoint At) {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root,
                        int16_t(At.x()), int16_t(At.y()), 0);
    xcb_flush(connection);
    return true;
}

// Presses and releases the mouse button (1 left, 3 right) where the pointer is.
inline bool ClickPointer(uint8_t Button) {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return false;
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, Button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, Button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_flush(connection);
    return true;
}

// Whether the pointer lies in window or in a window inside it: there the server delivers a press.
inline bool PointerIn(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    for (xcb_window_t under = root; under != XCB_NONE;) {
        if (under == window)
            return true;
        xcb_query_pointer_reply_t* pointer =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, under), nullptr);
        if (!pointer)
            return false;
        under = pointer->child;
        free(pointer);
    }
    return false;
}

// Brings the pointer to Inside of the widget's window and presses and releases the button there,
// while the server is grabbed: no other client, such as a tray host still placing an icon it has
// just taken in, can move the window between the pointer's arrival and the press. False, and no
// press, when that point is off the screen or in another window.
inline bool ClickWindow(QWidget& widget, QPoint Inside, uint8_t Button) {
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto window = static_cast<xcb_window_t>(widget.winId());
    xcb_grab_server(connection);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, window, screen->root, int16_t(Inside.x()),
                                  int16_t(Inside.y())),
        nullptr);
    const bool onScreen = at && at->same_screen && at->dst_x >= 0 && at->dst_y >= 0 &&
                          at->dst_x < screen->width_in_pixels &&
                          at->dst_y < screen->height_in_pixels;
    if (onScreen)
        xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root,
                            at->dst_x, at->dst_y, 0);
    free(at);
    const bool hit = onScreen && PointerIn(connection, screen->root, window);
    if (hit) {
        xcb_test_fake_input(connection, XCB_BUTTON_PRESS, Button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, Button, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    return hit;
}

}  // namespace zub::test
