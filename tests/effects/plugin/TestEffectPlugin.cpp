// An effect plug-in as a third party would write one: it is compiled against the effect
// interfaces only and finds them in the program that loads it.
#include "IEffectFactory.h"

#include <QtPlugin>

namespace {
// Shared by the factory's check and the record, so the id that is listed is also the id that can
// be created.
const char *const kEchoId = "com.glimora.pluginGroup.echo";
} // namespace

// A minimal worker: it sends one fixed frame when loaded and ignores every later change of the
// controller.
class EchoWorker : public IEffectWorker {
    Q_OBJECT
public:
    explicit EchoWorker(EffectWorkerOptions opts)
        : record(std::move(opts)) {}

    int load(const ControlOptions &ctlOptions) override {
        // Sent from inside load(), so a receiver has to be connected before that call. With nbLeds
        // 3 the frame is three LEDs of (1, 2, 3).
        Q_EMIT updateColors(QVector<GM_RGB>(int(ctlOptions.nbLeds), GM_RGB{1, 2, 3}));
        return 0;
    }
    EffectWorkerOptions options() override { return record; }
    void unload() override {}

public Q_SLOTS:
    void onCtlDirChanged(uint32_t) override {}
    void onCtlBrightnessChanged(float) override {}
    void onCtlKindNameChanged(QString) override {}
    void onCtlEnableChanged(bool) override {}

private:
    EffectWorkerOptions record;
};

class TestEffectFactory : public IEffectFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IEffectFactory_iid)
    Q_INTERFACES(IEffectFactory)
public:
    IEffectWorker *createWorker(QString effectId) override {
        // An id this plug-in does not list gives null, which the caller has to check for.
        if (effectId != QLatin1String(kEchoId)) {
            return nullptr;
        }
        // Created without a parent, so the caller has to take ownership.
        return new EchoWorker(echoRecord());
    }

    QList<EffectWorkerOptions> workerOptionsList() override { return {echoRecord()}; }

private:
    static EffectWorkerOptions echoRecord() {
        EffectWorkerOptions record;
        record.id = QString::fromLatin1(kEchoId);
        record.name = QStringLiteral("Echo");
        record.desc = record.name;
        record.order = 7;
        return record;
    }
};

#include "TestEffectPlugin.moc"
