// A device-enumerator plug-in as a third party would write one: it announces one controller of
// its own kind as soon as it runs.
#include "AbsRGBController.h"
#include "IDeviceEnumerator.h"

#include <QTimer>

namespace {
class PluginController : public AbsRGBController {
public:
    PluginController() {
        m_options.id = QStringLiteral("PLUGIN:0001");
        m_options.model = QStringLiteral("PLUGIN");
        m_options.serial = QStringLiteral("0001");
    }
    void writeColors(const QVector<QVector<GM_RGB>> &) override {}
    void applyLedCount() override {}
};
} // namespace

class FakeEnumeratorPlugin : public IDeviceEnumerator {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDeviceEnumerator_iid)
    Q_INTERFACES(IDeviceEnumerator)
public:
    FakeEnumeratorPlugin() {
        QTimer::singleShot(0, this, [this] {
            Q_EMIT deviceEnabled(AbsRGBControllerPtr(new PluginController, &QObject::deleteLater));
        });
    }
};

#include "FakeEnumeratorPlugin.moc"
