#pragma once

// Style sheets the effects' options panels share.
namespace PanelStyles {

// The yellow-filled slider with the round green handle.
inline constexpr const char *kSlider =
    "QSlider {\n"
    "    border-radius: 3px;\n"
    "}\n"
    "QSlider::groove:horizontal {\n"
    "    height: 10px;\n"
    "    left: 5px;\n"
    "    right: 5px;\n"
    "    background: rgb(51, 51, 51);\n"
    "}\n"
    "QSlider::handle:horizontal {\n"
    "    width: 20px;\n"
    "    border-radius: 10px;\n"
    "    margin: -5px -1px;\n"
    "    background: green;\n"
    "}\n"
    "QSlider::sub-page:horizontal {\n"
    "    background: qlineargradient(x1:0, y1:0, x2:0, y2:1,\n"
    "        stop:0 rgba(255, 217, 8, 255), stop:0.25 rgba(255, "
    "217, 8, 255),\n"
    "        stop:0.5 rgba(255, 217, 8, 255), stop:1 rgba(255, 217, "
    "8, 255));\n"
    "}\n";

} // namespace PanelStyles
