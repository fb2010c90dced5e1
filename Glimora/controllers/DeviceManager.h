#pragma once

#include "AbsRGBController.h"
#include "SerialPortAccess.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class IDeviceEnumerator;
class QPluginLoader;

// The registry of connected controllers, keyed by controller id. Loads the device-enumerator
// plug-ins of the "deviceEnumerators" folder, starts the built-in serial enumerator and
// registers whatever they announce. Main thread only.
class DeviceManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kPluginFolder = "deviceEnumerators";
    static constexpr const char *kInternalEnumeratorKey = "@@@GMControllerEnumerator";

    explicit DeviceManager(QObject *parent = nullptr);
    ~DeviceManager() override;

    AbsRGBControllerPtr controller(QString id) const;
    // The default record (empty id) for an id that is not registered.
    const ControlOptions &controlOptions(QString id) const;
    QStringList controllerIds() const;
    void removeController(QString id);

    // The keys of the loaded enumerators: plug-in paths and the built-in one.
    QStringList enumeratorKeys() const { return m_enumerators.keys(); }
    // The serial ports the user may not open, as the built-in enumerator knows them.
    QList<SerialPortAccess::Refusal> portRefusals() const { return m_portRefusals; }

Q_SIGNALS:
    void newController(QString ctlName);
    void controllerFailed(QString ctlName);
    void portRefusalsChanged(const QList<SerialPortAccess::Refusal> &refusals);

private Q_SLOTS:
    void addController(AbsRGBControllerPtr controller);

private:
    struct EnumeratorEntry {
        QPluginLoader *loader = nullptr;
        QSharedPointer<IDeviceEnumerator> enumerator;
    };

    void onControllerStatusChanged(QString id, uint32_t status, QString description);
    void loadExternalEnumerators();
    void loadInternalEnumerators();

    QHash<QString, AbsRGBControllerPtr> m_controllers;
    QHash<QString, EnumeratorEntry> m_enumerators;
    QList<SerialPortAccess::Refusal> m_portRefusals;
};
