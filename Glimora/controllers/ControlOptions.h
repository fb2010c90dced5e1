#pragma once

#include <QImage>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>

// The colour of one LED exactly as it travels on the wire: red, green, blue, nothing between.
struct GM_RGB {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    friend bool operator==(const GM_RGB &a, const GM_RGB &b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    }
    friend bool operator!=(const GM_RGB &a, const GM_RGB &b) { return !(a == b); }
};
static_assert(sizeof(GM_RGB) == 3, "a colour is sent as three bytes with no padding");
Q_DECLARE_TYPEINFO(GM_RGB, Q_PRIMITIVE_TYPE);

// What a controller reports about its device; any value but Normal takes it out of the registry.
enum ControllerStatus : uint32_t {
    Normal = 0,
    IoError = 2,
    Unavailable = 3,
};

// Identity and settings of one controller, passed by value to effects.
struct ControlOptions {
    QString kindName;
    QString portName;
    QString model;
    QString serial;
    QString id; // empty: the record describes no controller
    QImage icon;
    // The large product picture is shown only on the control page, and most of the time no
    // window is open: the record names its file, and the page decodes it when it shows it.
    QString imageFile; // empty: no picture
    uint32_t nbLeds = 0;
    QVector<uint32_t> lines;
    float brightness = 0.5f;
    float gama = 1.0f;
    bool enable = true;
    uint32_t status = ControllerStatus::Normal;
    uint32_t installDirection = 0;
    QString workMode;
    QString subMode;

    // The strip description adds up: LEDs are counted and the lines carry exactly that many.
    bool hasConsistentStrip() const;

    // The record handed out for controller ids that are not registered.
    static const ControlOptions &defaults();
};

Q_DECLARE_METATYPE(GM_RGB)
Q_DECLARE_METATYPE(ControlOptions)
