#pragma once

#include <cstddef>

// The picture operations of the image module (libGlimoraImageOps.so), which alone links OpenCV.
// The library loads the module on the first frame that needs scaling or blurring, so a program
// that never syncs to the screen never maps OpenCV and the maths libraries it brings. Only plain
// types cross between the two: no OpenCV type or exception reaches the library.

// A picture of 4 bytes per pixel (the channels are treated alike, whatever their order), rows
// bytesPerRow apart. Sources are only read.
struct GlimoraPixels {
    unsigned char *bits;
    int width;
    int height;
    std::size_t bytesPerRow;
};

// Every operation returns false, writing nothing it promised, for a picture that is not one (null
// bits, a side below 1, rows shorter than the width) or sizes that do not fit together.
struct GlimoraImageOps {
    // Scales src to dst's size: bilinear at the pixel centres, or with nearest set the pixel
    // whose centre is nearest. Pictures of one size are copied.
    bool (*scale)(const GlimoraPixels *src, const GlimoraPixels *dst, bool nearest);
    // Turns src counter-clockwise by 1, 2 or 3 quarter turns into dst, which has src's sides
    // swapped for 1 and 3.
    bool (*rotate)(const GlimoraPixels *src, const GlimoraPixels *dst, int quarterTurns);
    // The normalised Gaussian weights of an odd number of taps, the spread derived from it.
    bool (*gaussianWeights)(int taps, float *weights);
    // Filters one region of src with the weights along both axes into the same region of dst
    // (a picture of src's size). The pixels around the region are read as a filter of the whole
    // picture reads them, so the region comes out as it would from that.
    bool (*blurRegion)(const GlimoraPixels *src, const GlimoraPixels *dst, int x, int y, int width,
                       int height, const float *weights, int taps);
    // Mirrors src left to right into dst, a picture of its size.
    bool (*mirror)(const GlimoraPixels *src, const GlimoraPixels *dst);
};

// Raised with every change of the table above: a module of another build refuses to serve.
constexpr int kGlimoraImageOpsVersion = 1;
constexpr const char *kGlimoraImageOpsEntry = "glimora_image_ops";

// The module's one entry point, a C function of that name: its table, or null when version is
// not its own.
using GlimoraImageOpsEntry = const GlimoraImageOps *(*)(int version);
