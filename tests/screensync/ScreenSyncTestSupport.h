#pragma once

#include "AbsScreenSync.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <QVector>

#include <memory>

namespace ScreenSyncTest {

using ColorFrame = AbsScreenSync::ColorFrame;

inline EffectWorkerOptions effectRecord(const QString &id) {
    EffectWorkerOptions r;
    r.id = id;
    return r;
}

inline ControlOptions strip(const QString &id, QVector<uint32_t> lines, uint32_t nbLeds,
                            uint32_t direction = 0) {
    ControlOptions o;
    o.id = id;
    o.model = QStringLiteral("GM5100");
    o.lines = std::move(lines);
    o.nbLeds = nbLeds;
    o.installDirection = direction;
    return o;
}

// A mode whose frames are fed by the test on the test's thread, without a capturer: it keeps the
// colours it emits and counts the frames it really sampled.
template <class Mode>
class Probe : public Mode {
public:
    explicit Probe(const QString &effectId = QStringLiteral("com.glimora.screenSync.probe"))
        : Mode(effectRecord(effectId)) {
        QObject::connect(this, qOverload<const ColorFrame &>(&IEffectWorker::updateColors),
                         [this](const ColorFrame &colors) {
                             last = colors;
                             ++emitted;
                         });
    }
    void use(const ControlOptions &options) { this->setControlOptions(options); }
    // For the full-screen modes: the record and the layout, as load takes them, without a
    // capturer.
    void useWithLayout(const ControlOptions &options) {
        this->loadMap(options);
        this->setControlOptions(options);
    }
    // The colours of one frame through the whole preparation (blur, mirror, saturation).
    ColorFrame run(const QImage &frame) {
        this->frameInput(frame);
        return last;
    }
    QVector<GM_RGB> flat() const {
        QVector<GM_RGB> all;
        for (const QVector<GM_RGB> &line : last) {
            all += line;
        }
        return all;
    }

    ColorFrame last;
    int emitted = 0;
    int sampled = 0;

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override {
        ++sampled;
        Mode::processFrame(frame, colors);
    }
};

// Workers are deleted on the screen-sync thread, as the program lets them go.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <class T>
using WorkerHandle = std::unique_ptr<T, LaterDeleter>;

// Waits until every worker is gone and the shared thread has ended, its object deleted too: a
// thread object still waiting for its deletion when the program ends is a leak.
inline bool allWorkersGone() {
    const QPointer<QThread> thread = AbsScreenSync::screenSyncThread();
    return TestSupport::waitUntil([] { return AbsScreenSync::instanceCount() == 0; }) &&
           TestSupport::waitUntil([&] { return thread.isNull(); });
}

// Makes a folder the current folder while it lives, as the program runs from its own folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString &path)
        : previous(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~CurrentFolder() { QDir::setCurrent(previous); }

private:
    QString previous;
};

inline QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

inline void paint(QImage &image, const QRect &rect, QColor color) {
    const QRect area = rect & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            image.setPixelColor(x, y, color);
        }
    }
}

// Every pixel tells where it is: red = column, green = row, blue = 77.
inline QImage coordinateFrame(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixelColor(x, y, QColor(x % 256, y % 256, 77));
        }
    }
    return image;
}

inline GM_RGB rgb(int r, int g, int b) {
    return GM_RGB{uint8_t(r), uint8_t(g), uint8_t(b)};
}

inline GM_RGB rgbOf(QRgb pixel) {
    return rgb(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

inline std::string text(GM_RGB c) {
    return QStringLiteral("(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b).toStdString();
}

} // namespace ScreenSyncTest
