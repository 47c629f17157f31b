#include "ui/region_from_bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestoval {

namespace {

// The rectangle buffer grows in small steps; it never holds more than one batch.
constexpr size_t kGrowStep = 100;

bool InRange(unsigned value, unsigned low, unsigned tolerance) {
  unsigned high = std::min(255u, low + tolerance);
  return value >= low && value <= high;
}

// The transparency test with its bounds worked out once, remembering the last pixel: a
// bitmap is mostly runs of one colour.
class Classifier {
 public:
  Classifier(Rgb color, Rgb tolerance)
      : color_(color), tolerance_(tolerance), last_(0), last_transparent_(Test(0)) {}

  bool Transparent(uint32_t pixel) {
    pixel &= 0x00ffffffu;
    if (pixel != last_) {
      last_ = pixel;
      last_transparent_ = Test(pixel);
    }
    return last_transparent_;
  }

 private:
  bool Test(uint32_t pixel) const { return IsTransparentPixel(pixel, color_, tolerance_); }

  Rgb color_;
  Rgb tolerance_;
  uint32_t last_;
  bool last_transparent_;
};

class RunCollector {
 public:
  void Add(int x, int y, int width) {
    if (rects_.size() == rects_.capacity()) rects_.reserve(rects_.size() + kGrowStep);
    rects_.push_back({x, y, width, 1});
    if (rects_.size() == static_cast<size_t>(kRegionBatch)) Unite();
  }

  // Unites the collected rectangles into the result, even none (so that a bitmap without
  // opaque pixels still gives a region, an empty one).
  Region Finish() {
    Unite();
    return std::move(result_);
  }

 private:
  void Unite() {
    cairo_region_t* batch =
        cairo_region_create_rectangles(rects_.data(), static_cast<int>(rects_.size()));
    rects_.clear();
    if (!result_) {
      result_.reset(batch);
      return;
    }
    cairo_region_union(result_.get(), batch);
    cairo_region_destroy(batch);
  }

  std::vector<cairo_rectangle_int_t> rects_;
  Region result_;
};

}  // namespace

bool IsTransparentPixel(uint32_t pixel, Rgb color, Rgb tolerance) {
  unsigned red = (pixel >> 16) & 0xff;
  unsigned green = (pixel >> 8) & 0xff;
  unsigned blue = pixel & 0xff;
  return InRange(red, color.red, tolerance.red) && InRange(green, color.green, tolerance.green) &&
         InRange(blue, color.blue, tolerance.blue);
}

Region RegionFromBitmap(const PixelBuffer& bitmap, Rgb color, Rgb tolerance) {
  if (!bitmap.pixels || bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.stride < bitmap.width * 4) {
    return nullptr;
  }
  RunCollector runs;
  Classifier classifier(color, tolerance);
  for (int y = 0; y < bitmap.height; ++y) {
    const uint8_t* row = bitmap.pixels + static_cast<size_t>(y) * bitmap.stride;
    // memcpy keeps the reads well-defined whatever the buffer's alignment.
    auto pixel = [row](int x) {
      uint32_t value;
      std::memcpy(&value, row + static_cast<size_t>(x) * 4, sizeof value);
      return value;
    };
    int x = 0;
    while (x < bitmap.width) {
      if (classifier.Transparent(pixel(x))) {
        ++x;
        continue;
      }
      int start = x;
      while (x < bitmap.width && !classifier.Transparent(pixel(x))) ++x;
      runs.Add(start, y, x - start);
    }
  }
  return runs.Finish();
}

}  // namespace kestoval
