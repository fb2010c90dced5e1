#pragma once

#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

// Under a Wayland compositor the program talks to Xwayland, which gives X clients no picture of
// the desktop: every capture mode reads black (or is refused), while nothing fails loudly. The
// program cannot change that, but it can tell the user instead of showing black strips without
// a word. Xwayland says what it is by its own extension ("XWAYLAND", in newer servers) and, in
// every version, by the names of its RandR outputs ("XWAYLAND0", "XWAYLAND1", ...).
namespace XwaylandCheck {

// From what the server reports: its extension names and its RandR output names.
bool isXwayland(const QStringList &extensions, const QStringList &outputNames);
// Asks the server; false without a connection.
bool isXwayland(xcb_connection_t *connection);

// The log's words for it.
QString logLine();

} // namespace XwaylandCheck
