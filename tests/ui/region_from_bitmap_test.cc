/*
 * Checks that RegionFromBitmap builds a cairo region from every pixel that does not match a key
 * colour, and that IsTransparentPixel decides that match channel by channel. Each test paints a
 * Bitmap, passes it to RegionFromBitmap as a PixelBuffer view, and inspects the result with Area
 * and Covers. A null Region means the buffer was refused; an empty region means every pixel was a
 * hole.
 */
#include "ui/region_from_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kestoval {
namespace {

// Packed as 0xAARRGGBB, as the ToleranceBoundsEachChannel rows show: red in bits 16 to 23, green
// in 8 to 15, blue in 0 to 7, and alpha in the top byte, which the match ignores.
constexpr uint32_t kBlack = 0xff000000u;
constexpr uint32_t kMagenta = 0xffff00ffu;
constexpr Rgb kKey = {255, 0, 255};
constexpr Rgb kTolerance = {16, 16, 16};

// A bitmap of one colour that tests paint on, row by row from the top.
struct Bitmap {
  Bitmap(int w, int h, uint32_t fill) : width(w), height(h), pixels(w * h, fill) {}
  // Row-major index; y is widened to size_t first, so y * width is not computed in int.
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  // The view points into `pixels`, so the Bitmap must outlive every call that reads the buffer.
  // The stride is exactly width * 4 bytes, with no padding.
  PixelBuffer buffer() const {
    return {reinterpret_cast<const uint8_t*>(pixels.data()), width, height, width * 4};
  }
  int width;
  int height;
  std::vector<uint32_t> pixels;
};

// Sums the rectangles' areas. A cairo region keeps its rectangles disjoint, so the sum is the
// number of covered pixels.
long Area(const cairo_region_t* region) {
  long area = 0;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    area += static_cast<long>(r.width) * r.height;
  }
  return area;
}

bool Covers(const cairo_region_t* region, int x, int y) {
  return cairo_region_contains_point(region, x, y);
}

// A fully opaque image must come back merged into a single rectangle, not one rectangle per row.
TEST(RegionFromBitmapTest, AllBlackBitmapIsOneWholeRectangle) {
  Bitmap bitmap(1024, 768, kBlack);
  Region region = RegionFromBitmap(bitmap.buffer(), kKey, kTolerance);
  ASSERT_TRUE(region);
  ASSERT_EQ(cairo_region_num_rectangles(region.get()), 1);
  cairo_rectangle_int_t whole;
  cairo_region_get_rectangle(region.get(), 0, &whole);
  EXPECT_EQ(whole.x, 0);
  EXPECT_EQ(whole.y, 0);
  EXPECT_EQ(whole.width, 1024);
  EXPECT_EQ(whole.height, 768);
}

TEST(RegionFromBitmapTest, KeyColourPixelsAreHoles) {
  Bitmap bitmap(10, 8, kBlack);
  for (int y = 2; y < 5; ++y) {
    for (int x = 3; x < 7; ++x) bitmap.at(x, y) = kMagenta;
  }
  bitmap.at(0, 0) = kMagenta;
  bitmap.at(9, 7) = kMagenta;
  Region region = RegionFromBitmap(bitmap.buffer(), kKey, kTolerance);
  ASSERT_TRUE(region);
  // 10 x 8 = 80 pixels, less the 4 x 3 hole at columns 3 to 6 and rows 2 to 4, and less the two
  // corner pixels.
  EXPECT_EQ(Area(region.get()), 80 - 12 - 2);
  // Each hole is probed at its edge and at the opaque pixel just beside it, so an off-by-one at a
  // run's end shows up.
  EXPECT_FALSE(Covers(region.get(), 3, 2));
  EXPECT_FALSE(Covers(region.get(), 6, 4));
  EXPECT_TRUE(Covers(region.get(), 7, 4));
  EXPECT_TRUE(Covers(region.get(), 2, 3));
  EXPECT_FALSE(Covers(region.get(), 0, 0));
  EXPECT_TRUE(Covers(region.get(), 1, 0));
  EXPECT_FALSE(Covers(region.get(), 9, 7));
  EXPECT_TRUE(Covers(region.get(), 8, 7));
}

TEST(RegionFromBitmapTest, ToleranceBoundsEachChannel) {
  struct Row {
    const char* name;
    Rgb color;
    Rgb tolerance;
    uint32_t pixel;
    bool transparent;
  };
  // These rows show that a channel matches when it lies between the key value and key + tolerance,
  // capped at 255. Against 100 + 16, 0x74 (116) passes while 0x75 and 0x63 (99) fail; anything
  // below the key fails.
  const Row rows[] = {
      {"key itself", kKey, kTolerance, 0x00ff00ff, true},
      {"green 16 is inside", kKey, kTolerance, 0x00ff10ff, true},
      {"green 17 is outside", kKey, kTolerance, 0x00ff11ff, false},
      {"red below the key", kKey, kTolerance, 0x00fe00ff, false},
      {"blue below the key", kKey, kTolerance, 0x00ff00fe, false},
      {"alpha byte ignored", kKey, kTolerance, 0x12ff08ff, true},
      {"black", kKey, kTolerance, 0x00000000, false},
      {"mid grey upper edge in", {100, 100, 100}, {16, 16, 16}, 0x00747474, true},
      {"mid grey upper edge out", {100, 100, 100}, {16, 16, 16}, 0x00757474, false},
      {"mid grey lower edge out", {100, 100, 100}, {16, 16, 16}, 0x00636464, false},
      {"range capped at 255", {250, 250, 250}, {16, 16, 16}, 0x00ffffff, true},
      {"zero tolerance exact", kKey, {0, 0, 0}, 0x00ff00ff, true},
      {"zero tolerance off by one", kKey, {0, 0, 0}, 0x00ff01ff, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsTransparentPixel(row.pixel, row.color, row.tolerance), row.transparent) << row.name;
    // The same pixel also goes through RegionFromBitmap next to an opaque black pixel, so the
    // direct check and the region must agree.
    Bitmap bitmap(2, 1, kBlack);
    bitmap.at(1, 0) = row.pixel;
    Region region = RegionFromBitmap(bitmap.buffer(), row.color, row.tolerance);
    ASSERT_TRUE(region) << row.name;
    EXPECT_EQ(Covers(region.get(), 1, 0), !row.transparent) << row.name;
  }
}

// Every other column transparent: each row gives width / 2 runs, so the rectangles span
// several batches; the row count picks where the last batch ends.
TEST(RegionFromBitmapTest, RunsBeyondOneBatchAreAllKept) {
  struct Row {
    const char* name;
    int width;
    int height;
  };
  const Row rows[] = {
      {"exactly one batch", 100, 40},     // 2000 runs
      {"one run past a batch", 2, 2001},  // 2001 runs
      {"several batches", 100, 101},      // 5050 runs
      {"wide rows", 1024, 768},           // 393216 runs
  };
  for (const Row& row : rows) {
    Bitmap bitmap(row.width, row.height, kBlack);
    // Odd columns become holes and even columns stay covered. With width 2 one pixel a row
    // remains, which gives 2001 runs in all.
    for (int y = 0; y < row.height; ++y) {
      for (int x = 1; x < row.width; x += 2) bitmap.at(x, y) = kMagenta;
    }
    Region region = RegionFromBitmap(bitmap.buffer(), kKey, kTolerance);
    ASSERT_TRUE(region) << row.name;
    EXPECT_EQ(Area(region.get()), static_cast<long>(row.width / 2) * row.height) << row.name;
    // Probes the last row, where the final batch ends, and the last opaque column of the first
    // row.
    EXPECT_TRUE(Covers(region.get(), 0, row.height - 1)) << row.name;
    EXPECT_FALSE(Covers(region.get(), 1, row.height - 1)) << row.name;
    EXPECT_TRUE(Covers(region.get(), row.width - 2, 0)) << row.name;
  }
}

TEST(RegionFromBitmapTest, EmptyAndMissingBitmaps) {
  Bitmap clear(5, 5, kMagenta);
  Region empty = RegionFromBitmap(clear.buffer(), kKey, kTolerance);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(cairo_region_is_empty(empty.get()));

  // A default PixelBuffer, a zero width, and a 2-byte stride for a 4-byte row are each refused
  // with a null Region. An all-hole image, by contrast, gave an empty but non-null region.
  EXPECT_FALSE(RegionFromBitmap(PixelBuffer{}, kKey, kTolerance));
  Bitmap zero_width(1, 1, kBlack);
  PixelBuffer buffer = zero_width.buffer();
  buffer.width = 0;
  EXPECT_FALSE(RegionFromBitmap(buffer, kKey, kTolerance));
  buffer = zero_width.buffer();
  buffer.stride = 2;
  EXPECT_FALSE(RegionFromBitmap(buffer, kKey, kTolerance)) << "stride shorter than a row";
}

TEST(RegionFromBitmapTest, RowPaddingIsNotPartOfTheImage) {
  // Three pixels a row, stride of five pixels; the padding holds opaque garbage.
  std::vector<uint32_t> memory(5 * 2, kBlack);
  memory[0] = kMagenta;
  memory[5 + 2] = kMagenta;
  // A stride of 20 bytes is five pixels, of which only the first three are image. The holes are
  // memory[0], which is (0, 0), and memory[7], which is (2, 1).
  PixelBuffer buffer{reinterpret_cast<const uint8_t*>(memory.data()), 3, 2, 20};
  Region region = RegionFromBitmap(buffer, kKey, kTolerance);
  ASSERT_TRUE(region);
  // 6 image pixels less 2 holes; the black padding must add neither area nor extent.
  EXPECT_EQ(Area(region.get()), 4);
  cairo_rectangle_int_t extents;
  cairo_region_get_extents(region.get(), &extents);
  EXPECT_EQ(extents.width, 3);
  EXPECT_EQ(extents.height, 2);
}

}  // namespace
}  // namespace kestoval
