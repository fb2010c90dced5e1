#include "FrameResizer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace {
bool turnsSideways(int rotation) {
    return rotation == FrameResizer::Rotate90 || rotation == FrameResizer::Rotate270;
}
} // namespace

FrameResizer::FrameResizer(Enlarge enlarge)
    : m_enlarge(enlarge) {}

bool FrameResizer::setOutputSize(QSize size) {
    if (size.width() < 1 || size.height() < 1 || size.width() > kMaxSide ||
        size.height() > kMaxSide) {
        return false;
    }
    m_size = size;
    return true;
}

void FrameResizer::setRotation(int rotation) {
    m_rotation = rotation;
}

QImage &FrameResizer::freeImage() {
    for (QImage &image : m_images) {
        if (!image.isNull() && image.size() == m_size && image.isDetached()) {
            return image;
        }
    }
    // Every buffer is still held elsewhere (or has the old size): the next in turn is replaced,
    // its holders keep their copy.
    QImage &image = m_images[m_nextImage];
    m_nextImage = (m_nextImage + 1) % kImages;
    image = QImage(m_size, QImage::Format_RGBA8888);
    return image;
}

QImage FrameResizer::resizeToImage(const uchar *bgrx, int width, int height, int bytesPerLine) {
    if (m_size.isEmpty() || bgrx == nullptr || width < 1 || height < 1 ||
        bytesPerLine < width * 4) {
        return {};
    }
    QImage &image = freeImage();
    if (image.isNull()) {
        return {};
    }
    // Writing through bits() gives the image a new cache key, so a reused buffer never passes
    // for the picture it held before.
    uchar *bits = image.bits();
    const auto bytesPerRow = static_cast<size_t>(image.bytesPerLine());
    cv::Mat target(m_size.height(), m_size.width(), CV_8UC4, bits, bytesPerRow);

    // Scaling first and turning the small result second samples the same source positions as
    // turning first, at a fraction of the cost.
    const bool turned =
        m_rotation == Rotate90 || m_rotation == Rotate180 || m_rotation == Rotate270;
    const bool sideways = turnsSideways(m_rotation);
    const int scaledW = sideways ? m_size.height() : m_size.width();
    const int scaledH = sideways ? m_size.width() : m_size.height();
    cv::Mat scaled = target;
    if (turned) {
        m_scaled.resize(static_cast<size_t>(scaledW) * scaledH * 4);
        scaled = cv::Mat(scaledH, scaledW, CV_8UC4, m_scaled.data());
    }

    const cv::Mat source(height, width, CV_8UC4, const_cast<uchar *>(bgrx),
                         static_cast<size_t>(bytesPerLine));
    // A sampler takes the minifying filter as soon as either axis shrinks.
    const bool shrinking = scaledW < width || scaledH < height;
    int interpolation = cv::INTER_LINEAR;
    if (!shrinking && m_enlarge == Enlarge::Nearest) {
        interpolation = cv::INTER_NEAREST_EXACT;
    }
    if (scaledW == width && scaledH == height) {
        source.copyTo(scaled);
    } else {
        cv::resize(source, scaled, scaled.size(), 0, 0, interpolation);
    }
    if (turned) {
        const int code = m_rotation == Rotate90    ? cv::ROTATE_90_COUNTERCLOCKWISE
                         : m_rotation == Rotate180 ? cv::ROTATE_180
                                                   : cv::ROTATE_90_CLOCKWISE;
        cv::rotate(scaled, target, code);
    }

    // Blue, green, red, unused becomes red, green, blue, opaque, in place, a pixel as one word.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixels are swapped as little-endian words");
    for (int y = 0; y < m_size.height(); ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(bits + y * bytesPerRow);
        for (int x = 0, w = m_size.width(); x < w; ++x) {
            const std::uint32_t v = row[x];
            row[x] = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
        }
    }
    return image;
}
