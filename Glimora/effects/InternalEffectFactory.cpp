#include "InternalEffectFactory.h"

#include "ColorMap.h"
#include "FlowingEffect.h"
#include "MoodShadow.h"
#include "SFrmColorMap.h"
#include "SFrmMoodShadow.h"
#include "SingleColor.h"

#include <QMetaMethod>
#include <QMetaObject>

namespace {
const QString kPrefix = QStringLiteral("com.glimora.");

EffectWorkerOptions record(const QString &id, const char *name, int order, AbsWorkerWidget *small) {
    return makeEffectWorkerOptions(kPrefix + id, QString::fromUtf8(name), order, small);
}
} // namespace

InternalEffectFactory::InternalEffectFactory(QObject *parent)
    : IEffectFactory(nullptr) {
    qRegisterMetaType<EffectWorkerOptions>("EffectWorkerOptions");
    setParent(parent);

    registerEffect<SingleColor>(QStringLiteral("SingleColor"));
    registerEffect<FlowingEffect>(QStringLiteral("FlowingEffect"));
    auto *moodShadowPanel = new SFrmMoodShadow(nullptr);
    m_panels.append(moodShadowPanel);
    registerEffect<MoodShadow>(
        QStringLiteral("MoodShadow"),
        record(QStringLiteral("colorful.moodShadow"), "影随心动", 1, moodShadowPanel));
    // The six colour maps differ only by their picture and share one panel.
    auto *colorMapPanel = new SFrmColorMap(nullptr);
    m_panels.append(colorMapPanel);
    for (int i = 3; i <= 8; ++i) {
        const QByteArray name = QStringLiteral("幻彩模式 %1").arg(i).toUtf8();
        registerEffect<ColorMap>(QStringLiteral("ColorMap"),
                                 record(QStringLiteral("colorful.ColorMap_%1").arg(i),
                                        name.constData(), i - 1, colorMapPanel));
    }
}

InternalEffectFactory::~InternalEffectFactory() {
    // A panel still shown by a page is taken out of it; one its page already deleted is gone.
    for (const QPointer<QWidget> &panel : qAsConst(m_panels)) {
        delete panel.data();
    }
}

QList<EffectWorkerOptions> InternalEffectFactory::workerOptionsList() {
    return workerOptions.values();
}

IEffectWorker *InternalEffectFactory::createWorker(QString effectId) {
    const auto cls = workerClasses.constFind(effectId);
    if (cls == workerClasses.constEnd()) {
        return nullptr;
    }
    const int typeId = QMetaType::type(cls->toLatin1().constData());
    const QMetaObject *meta = QMetaType::metaObjectForType(typeId);
    if (!meta) {
        return nullptr;
    }
    const auto asWorker = [](QObject *object) -> IEffectWorker * {
        auto *worker = qobject_cast<IEffectWorker *>(object);
        if (object && !worker) {
            delete object;
        }
        return worker;
    };

    for (int i = 0; i < meta->constructorCount(); ++i) {
        const QList<QByteArray> types = meta->constructor(i).parameterTypes();
        if (types.size() == 2 && types.at(0) == "EffectWorkerOptions" &&
            types.at(1) == "QObject*") {
            const EffectWorkerOptions opts = workerOptions.value(effectId);
            QObject *object =
                meta->newInstance(Q_ARG(EffectWorkerOptions, opts), Q_ARG(QObject *, nullptr));
            if (object) {
                return asWorker(object);
            }
            break;
        }
    }
    return asWorker(meta->newInstance(Q_ARG(QObject *, nullptr)));
}
