/*
 * Fills two tables keyed by effect id, one with the worker's registered type name and one with its
 * options record, and creates workers from them. The constructor gathers the options panels and
 * registers the effects, screen sync last. After that, createWorker turns an id into a type name,
 * the name into a Qt meta object and the meta object into a new instance. A name resolves only
 * once it is registered, so registerEffect fills both tables and the type registry together.
 * Several records hold the same panel pointer, so such a panel belongs to no single effect.
 */
#include "InternalEffectFactory.h"

#include "AudioPeakValues.h"
#include "ColorMap.h"
#include "FlowingEffect.h"
#include "MM2SOptWid.h"
#include "MMSOptWidget.h"
#include "MoodShadow.h"
#include "MusicMode1.h"
#include "MusicMode2.h"
#include "MusicMode3.h"
#include "MusicMode4.h"
#include "SFrmAudioPeakValues.h"
#include "SFrmColorMap.h"
#include "SFrmMoodShadow.h"
#include "SingleColor.h"
#include "screenSync/BottomHalfScreen.h"
#include "screenSync/CinemaScreen.h"
#include "screenSync/FullScreenMode.h"
#include "screenSync/LeftHalfScreen.h"
#include "screenSync/RightHalfScreen.h"
#include "screenSync/SSLOptWidget.h"
#include "screenSync/ScreenSyncSOptWidget.h"
#include "screenSync/TopHalfScreen.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskDuplManager.h"

#include <QApplication>
#include <QMetaMethod>
#include <QMetaObject>

namespace {
const QString kPrefix = QStringLiteral("com.glimora.");

// Puts the common prefix before the id, so "colorful.moodShadow" is stored as
// "com.glimora.colorful.moodShadow". A null icon becomes an empty string.
EffectWorkerOptions record(const QString &id, const char *name, int order, AbsWorkerWidget *small,
                           AbsWorkerWidget *large = nullptr, const char *icon = nullptr) {
    return makeEffectWorkerOptions(kPrefix + id, QString::fromUtf8(name), order, small, large,
                                   icon ? QString::fromLatin1(icon) : QString());
}
} // namespace

InternalEffectFactory::InternalEffectFactory(QObject *parent)
    : IEffectFactory(nullptr) {
    qRegisterMetaType<EffectWorkerOptions>("EffectWorkerOptions");
    setParent(parent);

    // This overload takes the id and the record from the worker class's own staticOptions().
    registerEffect<SingleColor>(QStringLiteral("SingleColor"));
    registerEffect<FlowingEffect>(QStringLiteral("FlowingEffect"));
    auto *moodShadowPanel = new SFrmMoodShadow(nullptr);
    // The panel has no parent, so this list is what lets the destructor delete it.
    m_panels.append(moodShadowPanel);
    registerEffect<MoodShadow>(
        QStringLiteral("MoodShadow"),
        record(QStringLiteral("colorful.moodShadow"), "影随心动", 1, moodShadowPanel));
    // The six colour maps differ only by their picture and share one panel.
    auto *colorMapPanel = new SFrmColorMap(nullptr);
    m_panels.append(colorMapPanel);
    // The orders run from 2 to 7, right after the mood shadow's 1. The number also ends up in the
    // id, and the worker builds its picture's file name from that.
    for (int i = 3; i <= 8; ++i) {
        // Keeps the UTF-8 bytes alive while record() reads them through the raw pointer and copies
        // them into a QString.
        const QByteArray name = QStringLiteral("幻彩模式 %1").arg(i).toUtf8();
        registerEffect<ColorMap>(QStringLiteral("ColorMap"),
                                 record(QStringLiteral("colorful.ColorMap_%1").arg(i),
                                        name.constData(), i - 1, colorMapPanel));
    }

    // Music: modes 1, 3 and 4 share the strength panel; the eight peak variants share one panel
    // and reuse the four music pictures in turn.
    registerEffect<MusicMode1>(
        QStringLiteral("MusicMode1"),
        record(QStringLiteral("dynamicMusic.mode_1"), "音乐模式1", 9, MMSOptWidget::instance()));
    registerEffect<MusicMode2>(
        QStringLiteral("MusicMode2"),
        record(QStringLiteral("dynamicMusic.mode_2"), "音乐模式2", 10, new MM2SOptWid(nullptr)));
    registerEffect<MusicMode3>(
        QStringLiteral("MusicMode3"),
        record(QStringLiteral("dynamicMusic.mode_3"), "音乐模式3", 11, MMSOptWidget::instance()));
    registerEffect<MusicMode4>(
        QStringLiteral("MusicMode4"),
        record(QStringLiteral("dynamicMusic.mode_4"), "音乐模式4", 12, MMSOptWidget::instance()));
    auto *peakPanel = new SFrmAudioPeakValues(nullptr);
    // The peak variants take orders 1 to 8, which places them before the four modes at 9 to 12.
    for (int i = 1; i <= 8; ++i) {
        // For i from 1 to 8 this gives 2, 3, 4, 1, 2, 3, 4, 1, so the number never leaves the
        // range of the four pictures.
        const int picture = i % 4 + 1;
        registerEffect<AudioPeakValues>(
            QStringLiteral("AudioPeakValues"),
            makeEffectWorkerOptions(
                kPrefix + QStringLiteral("dynamicMusic.peakValues_%1").arg(i),
                QStringLiteral("音乐%1").arg(i), i, peakPanel, nullptr,
                QStringLiteral("images/icons/com_glimora_dynamicMusic_mode_%1.png").arg(picture)));
    }
    registerScreenSyncEffects();
}

// The screen-sync effects share one small panel, shown while there is a monitor to choose or the
// advanced options are on; the layout editor comes with the advanced options or when the user
// switched it on, decided once: a change takes effect at the next start.
void InternalEffectFactory::registerScreenSyncEffects() {
    // A property that was never set reads as false, so it has to be set on the application before
    // this factory is constructed.
    const bool advanced = qApp->property("isAdvanced").toBool();
    // The panel shows itself only while it has something to offer, so that a second monitor
    // plugged in during the run can be chosen at once.
    AbsWorkerWidget *small = ScreenSyncSOptWidget::instance();
    AbsWorkerWidget *large = nullptr;
    if (advanced || ConfigurationManager::instance()
                        ->appConfig(QLatin1String(ConfigKeys::runtimeScreenEditEnable))
                        .toBool(false)) {
        large = new SSLOptWidget(nullptr);
    }
    // Passes no large panel, so of the screen-sync effects only the full-screen one, registered
    // without this helper, carries the layout editor.
    const auto screen = [&](const char *id, const char *name, int order, const char *icon) {
        return record(QStringLiteral("screenSync.") + QLatin1String(id), name, order, small,
                      nullptr, icon);
    };
    registerEffect<FullScreenMode>(QStringLiteral("FullScreenMode"),
                                   record(QStringLiteral("screenSync.fullScreen"), "全屏模式", 4,
                                          small, large, "images/fullScreen.png"));
    registerEffect<TopHalfScreen>(QStringLiteral("TopHalfScreen"),
                                  screen("topHalfScreen", "半屏-上", 0, "images/05-fpng.png"));
    registerEffect<BottomHalfScreen>(
        QStringLiteral("BottomHalfScreen"),
        screen("bottomHalfScreen", "半屏-下", 1, "images/06-fpng.png"));
    registerEffect<LeftHalfScreen>(QStringLiteral("LeftHalfScreen"),
                                   screen("leftHalfScreen", "半屏-左", 2, "images/07-fpng.png"));
    registerEffect<RightHalfScreen>(QStringLiteral("RightHalfScreen"),
                                    screen("rightHalfScreen", "半屏-右", 3, "images/08-fpng.png"));
    registerEffect<CinemaScreen>(QStringLiteral("CinemaScreen"),
                                 screen("cinemaScreen", "电影模式", 5, "images/04-fpng.png"));
}

InternalEffectFactory::~InternalEffectFactory() {
    // A panel still shown by a page is taken out of it; one its page already deleted is gone.
    for (const QPointer<QWidget> &panel : qAsConst(m_panels)) {
        delete panel.data();
    }
}

// The hash returns the records in no particular order; the intended sequence is only in each
// record's order number.
QList<EffectWorkerOptions> InternalEffectFactory::workerOptionsList() {
    return workerOptions.values();
}

// Looks up the class by id and calls one of its invokable constructors, preferring the one that
// takes the record. The caller owns the parentless result; an unknown id or a type without a meta
// object gives null.
IEffectWorker *InternalEffectFactory::createWorker(QString effectId) {
    const auto cls = workerClasses.constFind(effectId);
    if (cls == workerClasses.constEnd()) {
        return nullptr;
    }
    // The stored name ends in '*' because the pointer type was registered, and Qt finds a QObject
    // class's meta object through its pointer type.
    const int typeId = QMetaType::type(cls->toLatin1().constData());
    const QMetaObject *meta = QMetaType::metaObjectForType(typeId);
    if (!meta) {
        return nullptr;
    }
    // Deletes an object that is not a worker, since nobody else holds it by then; null passes
    // through as null.
    const auto asWorker = [](QObject *object) -> IEffectWorker * {
        auto *worker = qobject_cast<IEffectWorker *>(object);
        if (object && !worker) {
            delete object;
        }
        return worker;
    };

    for (int i = 0; i < meta->constructorCount(); ++i) {
        const QList<QByteArray> types = meta->constructor(i).parameterTypes();
        // The default argument for the parent makes moc list a shorter constructor as well, so
        // both the count and the exact type names are checked.
        if (types.size() == 2 && types.at(0) == "EffectWorkerOptions" &&
            types.at(1) == "QObject*") {
            // The record carries the id into the worker: for ColorMap_5 it is the only thing that
            // sets the instance apart from the other colour maps.
            const EffectWorkerOptions opts = workerOptions.value(effectId);
            QObject *object =
                meta->newInstance(Q_ARG(EffectWorkerOptions, opts), Q_ARG(QObject *, nullptr));
            if (object) {
                return asWorker(object);
            }
            break;
        }
    }
    // Reached by classes without a record constructor, or when that call failed. If no constructor
    // takes just a parent, newInstance returns null and so does this method.
    return asWorker(meta->newInstance(Q_ARG(QObject *, nullptr)));
}
