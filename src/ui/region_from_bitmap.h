#ifndef KESTOVAL_UI_REGION_FROM_BITMAP_H_
#define KESTOVAL_UI_REGION_FROM_BITMAP_H_

#include <cairo.h>

#include <cstdint>
#include <memory>

namespace kestoval {

struct RegionDeleter {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using Region = std::unique_ptr<cairo_region_t, RegionDeleter>;

// An RGB colour, or per-channel tolerance above a colour.
struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A 32-bit bitmap in memory: `height` rows of `width` pixels from the top row down, each
// row starting `stride` bytes after the previous one, each pixel a native-endian 32-bit
// value 0xXXRRGGBB (cairo's RGB24 and ARGB32 layout; the top byte is ignored).
struct PixelBuffer {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// How many one-pixel-high rectangles are united into the region at a time.
inline constexpr int kRegionBatch = 2000;

// True when `pixel` is see-through: each of its channels lies between the colour's channel
// and that channel plus the tolerance's (capped at 255).
bool IsTransparentPixel(uint32_t pixel, Rgb color, Rgb tolerance);

// The region covered by the pixels of `bitmap` that are not transparent, built from
// one-pixel-high runs, row by row, united in batches of kRegionBatch rectangles. Returns
// nullptr when the bitmap has no pixels; an empty region when every pixel is transparent.
Region RegionFromBitmap(const PixelBuffer& bitmap, Rgb color, Rgb tolerance);

}  // namespace kestoval

#endif  // KESTOVAL_UI_REGION_FROM_BITMAP_H_
