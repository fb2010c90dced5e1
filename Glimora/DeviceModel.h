#pragma once

#include <QIcon>
#include <QString>

// One device button of the home page, filled by the application object for each registered
// controller.
struct DeviceModel {
    QString name;              // the controller's display name, shown under the picture
    QString id;                // the controller id
    QIcon icon;                // the device's picture
    bool configurable = false; // the button offers the LED-count configuration button
};
