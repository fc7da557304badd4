#pragma once

// How many tray icon windows of this process a tray host has taken in: their parent is no longer
// the root window, and they are mapped. -1 when the program does not run on X.

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>

namespace zub::test {

inline int EmbeddedTrayIcons() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return -1;
    xcb_connection_t* connection = x11->connection();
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

}  // namespace zub::test
