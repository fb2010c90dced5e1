#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// The advertisement picture as the service may send it: a PNG or JPEG of at most kMaxSide
// pixels each way. Format and size are read from the header before a single pixel is decoded,
// so a picture that would unpack to gigabytes, or a format that can pull in other files, is
// turned away for the price of a few header bytes.
class AdPicture {
public:
    static constexpr int kMaxSide = 4096;

    // True when the device holds a picture of an accepted format and size. Reads the header only.
    static bool isAcceptable(QIODevice *device);
    static bool isAcceptableFile(const QString &path);
    // Checks and decodes the picture file; a file that fails either is removed, and the image
    // is null. Takes as long as decoding takes: never on the GUI thread.
    static QImage load(const QString &path);
};
