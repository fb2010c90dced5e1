#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The dark palette the program's frameless dialogs share: their header strip, its close button,
// the page background and the push buttons.
namespace DialogStyle {

inline constexpr const char *header = "background-color: rgb(61, 61, 61);";
inline constexpr const char *page = "background-color: rgb(41, 41, 41);";
inline constexpr const char *closeButton =
    "QToolButton{background-color: transparent; border-style: none;}"
    "QToolButton:hover{background-color: rgb(41, 41, 41); border-radius: 15px;"
    " border: 1px solid rgb(41, 41, 41);}";
inline constexpr const char *pushButton =
    "QPushButton{background-color: rgb(54, 54, 54); border-radius: 5px;"
    " border: 2px solid rgb(61, 61, 61); color: rgb(248, 248, 248);}"
    "QPushButton:hover{background-color: rgb(61, 61, 61);}"
    "QPushButton:pressed{background-color: rgb(41, 41, 41);}";

// The header's close button. Built on the pixmap Qt keeps for the file, so the dialogs opened one
// after another share one picture and its scaled copies in the pixmap cache; an icon that reads
// the file itself brings a new picture each time, and the cache kept a copy of every one.
inline QIcon closeIcon() {
    return QIcon(QPixmap(QStringLiteral(":/images/quit.png")));
}

} // namespace DialogStyle
