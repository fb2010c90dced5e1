#pragma once

#include "libglimora_export.h"

#include <QImage>
#include <QSize>

#include <vector>

// Scales one captured desktop picture into the small frame the capturers emit, on the CPU, with
// the arithmetic of a graphics sampler: bilinear at the pixel centres when shrinking (two by two
// source pixels per output pixel, not an area average), nearest pixel when enlarging. The picture
// can be turned by a display rotation. Frames come out as RGBA8888 with alpha 255. Not locked:
// one thread uses one resizer.
class LIBGLIMORA_EXPORT FrameResizer {
public:
    // Display rotations, numbered as the capture code has always numbered them.
    enum Rotation { Unspecified = 0, Identity = 1, Rotate90 = 2, Rotate180 = 3, Rotate270 = 4 };
    // How a picture smaller than the frame is enlarged.
    enum class Enlarge { Nearest, Linear };

    // The largest side of a frame, as graphics devices limit their render targets.
    static constexpr int kMaxSide = 16384;

    explicit FrameResizer(Enlarge enlarge = Enlarge::Nearest);

    // False, keeping the previous size, for a side below 1 or above kMaxSide.
    bool setOutputSize(QSize size);
    QSize outputSize() const { return m_size; }

    // 2 turns the picture a quarter counter-clockwise (the top-left corner lands bottom-left),
    // 3 half a turn, 4 three quarters; any other value leaves it as it is.
    void setRotation(int rotation);
    int rotation() const { return m_rotation; }

    // Scales a picture whose rows hold 4 bytes per pixel in the order blue, green, red, unused.
    // A null image when no output size was set or the picture is empty. The image's memory is
    // reused once nobody else holds an image it returned earlier.
    QImage resizeToImage(const uchar *bgrx, int width, int height, int bytesPerLine);

private:
    // An image of the output size that only the resizer holds, made when none is free.
    QImage &freeImage();

    Enlarge m_enlarge;
    QSize m_size;
    int m_rotation = Identity;
    std::vector<uchar> m_scaled; // the picture at the output size before turning, when turned
    // Frames travel to other threads and are held there for a while: a few buffers take turns.
    static constexpr int kImages = 3;
    QImage m_images[kImages];
    int m_nextImage = 0;
};
