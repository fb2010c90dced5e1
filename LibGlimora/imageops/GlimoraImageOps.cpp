/*
 * Scales, rotates, blurs and mirrors 4-byte pixel pictures with OpenCV, working directly in the
 * caller's buffers. The caller gets the table of operations from the exported entry point, which
 * first checks the version and sets OpenCV's threading. Each picture operation checks its pictures
 * and sizes, wraps them in matrix headers without copying, and runs the OpenCV call inside a guard
 * that turns exceptions into false. No state is kept between calls.
 */
#include "GlimoraImageOps.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <type_traits>

// No OpenCV exception may cross into the caller: the operations check their input first, and
// whatever OpenCV still refuses comes out as false.
namespace {
bool isPicture(const GlimoraPixels *p) {
    // The sides are checked before the cast, which would turn a negative width into a huge one;
    // multiplying as size_t keeps a large width from overflowing int. A width of 120 needs rows of
    // at least 480 bytes.
    return p != nullptr && p->bits != nullptr && p->width > 0 && p->height > 0 &&
           p->bytesPerRow >= static_cast<std::size_t>(p->width) * 4;
}

bool sameSize(const GlimoraPixels *a, const GlimoraPixels *b) {
    return a->width == b->width && a->height == b->height;
}

// The header borrows the memory, which must outlive it. OpenCV writes into a target only while its
// size and type match the result; otherwise it allocates a new buffer, and the caller's picture
// would stay unchanged despite a true result.
cv::Mat matOf(const GlimoraPixels *p) {
    return cv::Mat(p->height, p->width, CV_8UC4, p->bits, p->bytesPerRow);
}

template <typename Operation>
bool guarded(Operation operation) {
    try {
        operation();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool scale(const GlimoraPixels *src, const GlimoraPixels *dst, bool nearest) {
    if (!isPicture(src) || !isPicture(dst)) {
        return false;
    }
    return guarded([&] {
        const cv::Mat source = matOf(src);
        cv::Mat target = matOf(dst);
        if (sameSize(src, dst)) {
            source.copyTo(target);
        } else {
            cv::resize(source, target, target.size(), 0, 0,
                       nearest ? cv::INTER_NEAREST_EXACT : cv::INTER_LINEAR);
        }
    });
}

bool rotate(const GlimoraPixels *src, const GlimoraPixels *dst, int quarterTurns) {
    if (!isPicture(src) || !isPicture(dst) || quarterTurns < 1 || quarterTurns > 3) {
        return false;
    }
    const bool sideways = quarterTurns != 2;
    // A 120 x 68 source needs a 68 x 120 target for one or three turns, and 120 x 68 for two.
    if (sideways ? (dst->width != src->height || dst->height != src->width) : !sameSize(src, dst)) {
        return false;
    }
    // Three turns counter-clockwise equal one turn clockwise.
    const int code = quarterTurns == 1   ? cv::ROTATE_90_COUNTERCLOCKWISE
                     : quarterTurns == 2 ? cv::ROTATE_180
                                         : cv::ROTATE_90_CLOCKWISE;
    return guarded([&] {
        cv::Mat target = matOf(dst);
        cv::rotate(matOf(src), target, code);
    });
}

bool gaussianWeights(int taps, float *weights) {
    if (taps < 1 || taps % 2 == 0 || weights == nullptr) {
        return false;
    }
    return guarded([&] {
        // A sigma of 0 lets OpenCV derive the spread from taps; 3 taps give 0.25, 0.5, 0.25. The
        // caller's array must have room for taps floats.
        const cv::Mat kernel = cv::getGaussianKernel(taps, 0, CV_32F);
        const float *w = kernel.ptr<float>();
        std::copy(w, w + taps, weights);
    });
}

bool blurRegion(const GlimoraPixels *src, const GlimoraPixels *dst, int x, int y, int width,
                int height, const float *weights, int taps) {
    if (!isPicture(src) || !isPicture(dst) || !sameSize(src, dst) || weights == nullptr ||
        taps < 1 || taps % 2 == 0) {
        return false;
    }
    const cv::Rect region(x, y, width, height);
    // The region must lie wholly inside: in a picture 120 wide, x 100 with width 30 is cut to 20
    // by the intersection, differs from the request and is refused.
    if (region.empty() || (region & cv::Rect(0, 0, src->width, src->height)) != region) {
        return false;
    }
    return guarded([&] {
        const cv::Mat kernel(taps, 1, CV_32F, const_cast<float *>(weights));
        cv::Mat out = matOf(dst)(region);
        // The source view still knows its whole picture, so OpenCV reads real neighbours beyond
        // the region and extrapolates only at the picture's edges. Depth -1 keeps 8 bits per
        // channel, so the result fits the target view in place.
        cv::sepFilter2D(matOf(src)(region), out, -1, kernel, kernel);
    });
}

bool mirror(const GlimoraPixels *src, const GlimoraPixels *dst) {
    if (!isPicture(src) || !isPicture(dst) || !sameSize(src, dst)) {
        return false;
    }
    return guarded([&] {
        cv::Mat target = matOf(dst);
        cv::flip(matOf(src), target, 1);
    });
}

const GlimoraImageOps kOps = {scale, rotate, gaussianWeights, blurRegion, mirror};
} // namespace

extern "C" __attribute__((visibility("default"))) const GlimoraImageOps *
glimora_image_ops(int version) {
    if (version != kGlimoraImageOpsVersion) {
        return nullptr;
    }
    // The pictures are small (a frame is 120 pixels wide; a whole screen is only sampled, two by
    // two pixels per output pixel): OpenCV's worker threads would cost more in wake-ups and
    // memory than they save, so everything runs on the calling thread.
    cv::setNumThreads(0);
    return &kOps;
}
// dlsym yields an untyped pointer, so a changed signature would otherwise go unnoticed until the
// call.
static_assert(std::is_same_v<decltype(&glimora_image_ops), GlimoraImageOpsEntry>,
              "the entry point is what the library looks it up as");
