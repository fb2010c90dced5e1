#include "AdPicture.h"

#include <QDebug>
#include <QFile>
#include <QImageReader>

namespace {
// The format the reader finds in the content (never from a file name), when it is accepted,
// and the declared size is within bounds; else empty.
QByteArray acceptedFormat(QImageReader &reader) {
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg") {
        return QByteArray();
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > AdPicture::kMaxSide ||
        size.height() > AdPicture::kMaxSide) {
        return QByteArray();
    }
    return format;
}
} // namespace

bool AdPicture::isAcceptable(QIODevice *device) {
    QImageReader reader(device);
    return !acceptedFormat(reader).isEmpty();
}

bool AdPicture::isAcceptableFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && isAcceptable(&file);
}

QImage AdPicture::load(const QString &path) {
    QImage image;
    {
        // One open file for the check and the decoding: what is decoded is what was checked.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return image;
        }
        QImageReader reader(&file);
        const QByteArray format = acceptedFormat(reader);
        if (format.isEmpty()) {
            qWarning() << "[AdPicture]: Not an accepted picture:" << path;
        } else if (!reader.read(&image)) {
            qWarning() << "[AdPicture]: Cannot decode" << path << reader.errorString();
            image = QImage();
        }
    }
    if (image.isNull()) {
        QFile::remove(path);
    }
    return image;
}
