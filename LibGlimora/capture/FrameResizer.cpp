#include "FrameResizer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>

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

QImage FrameResizer::resizeToImage(const uchar *bgrx, int width, int height, int bytesPerLine) {
    if (m_size.isEmpty() || bgrx == nullptr || width < 1 || height < 1 ||
        bytesPerLine < width * 4) {
        return {};
    }
    // Scaling first and turning the small result second samples the same source positions as
    // turning first, at a fraction of the cost.
    const bool sideways = turnsSideways(m_rotation);
    const int scaledW = sideways ? m_size.height() : m_size.width();
    const int scaledH = sideways ? m_size.width() : m_size.height();
    m_scaled.resize(static_cast<size_t>(scaledW) * scaledH * 4);

    const cv::Mat source(height, width, CV_8UC4, const_cast<uchar *>(bgrx),
                         static_cast<size_t>(bytesPerLine));
    cv::Mat scaled(scaledH, scaledW, CV_8UC4, m_scaled.data());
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

    const uchar *pixels = m_scaled.data();
    if (m_rotation == Rotate90 || m_rotation == Rotate180 || m_rotation == Rotate270) {
        m_rotated.resize(m_scaled.size());
        cv::Mat rotated(m_size.height(), m_size.width(), CV_8UC4, m_rotated.data());
        const int code = m_rotation == Rotate90    ? cv::ROTATE_90_COUNTERCLOCKWISE
                         : m_rotation == Rotate180 ? cv::ROTATE_180
                                                   : cv::ROTATE_90_CLOCKWISE;
        cv::rotate(scaled, rotated, code);
        pixels = m_rotated.data();
    }

    QImage image(m_size, QImage::Format_RGBA8888);
    if (image.isNull()) {
        return {};
    }
    const int w = m_size.width();
    for (int y = 0; y < m_size.height(); ++y) {
        const uchar *in = pixels + static_cast<size_t>(y) * w * 4;
        uchar *out = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 0xFF;
            in += 4;
            out += 4;
        }
    }
    return image;
}
