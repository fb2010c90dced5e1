#pragma once

#include "AbsRGBController.h"

#include <QObject>
#include <QtPlugin>

#define IDeviceEnumerator_iid "com.Glimora.DeviceManagerInterface"

// A source of ready controllers. The built-in serial enumerator and every plug-in of the
// "deviceEnumerators" folder implement it; the device manager only listens to deviceEnabled.
class IDeviceEnumerator : public QObject {
    Q_OBJECT
public:
    explicit IDeviceEnumerator(QObject *parent = nullptr)
        : QObject(parent) {}
    ~IDeviceEnumerator() override = default;

Q_SIGNALS:
    // The controller is identified, configured and ready to take frames.
    void deviceEnabled(AbsRGBControllerPtr controller);
};

// Plug-ins carry their own copy of this class's meta-object, so they are recognised by the
// interface id rather than by class identity.
Q_DECLARE_INTERFACE(IDeviceEnumerator, IDeviceEnumerator_iid)
