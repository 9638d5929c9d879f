// velmor-icon: draws the window icon, a 512 x 512 straight-alpha RGBA image.
//
//   velmor-icon <out.rgba>
//
// The icon is the start page's tile at 8x: a rounded square in the tile colour
// (corner radius 23 % of the side, transparent outside the corners) with the dark
// "V" mark of the start page's SVG path. Every pixel averages an 8 x 8 grid of
// samples, which gives anti-aliased edges without any randomness, so each build
// writes the same bytes.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int kSide = 512;
constexpr int kGrid = 8;                     // samples per pixel along each axis
constexpr double kScale = kSide / 64.0;      // the start page draws the mark in a 64-unit box
constexpr double kRadius = 0.23 * kSide;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kTile{0xf4, 0xf4, 0xf3};
constexpr Rgb kInk{0x0b, 0x0b, 0x0b};

struct Point {
  double x, y;
};

// Same outline as the <path> in assets/index.html: M17 19h8.2L32 37.6 38.8 19H47L36.2 46h-8.4z
constexpr std::array<Point, 7> kMark = {{
    {17.0, 19.0}, {25.2, 19.0}, {32.0, 37.6}, {38.8, 19.0}, {47.0, 19.0}, {36.2, 46.0}, {27.8, 46.0},
}};

bool in_tile(double x, double y) {
  // Distance to the inner rectangle whose corners are the corner circles' centres.
  double cx = std::fmin(std::fmax(x, kRadius), kSide - kRadius);
  double cy = std::fmin(std::fmax(y, kRadius), kSide - kRadius);
  double dx = x - cx;
  double dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

bool in_mark(double x, double y) {
  // Crossing-number test in the mark's own 64-unit coordinates.
  x /= kScale;
  y /= kScale;
  bool inside = false;
  for (size_t i = 0, j = kMark.size() - 1; i < kMark.size(); j = i++) {
    const Point& a = kMark[i];
    const Point& b = kMark[j];
    if ((a.y > y) != (b.y > y)) {
      double t = (y - a.y) / (b.y - a.y);
      if (x < a.x + t * (b.x - a.x)) inside = !inside;
    }
  }
  return inside;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor-icon <out.rgba>\n");
    return 2;
  }
  std::vector<unsigned char> rgba(static_cast<size_t>(kSide) * kSide * 4);
  constexpr int kSamples = kGrid * kGrid;
  for (int py = 0; py < kSide; ++py) {
    for (int px = 0; px < kSide; ++px) {
      int tile = 0;
      int ink = 0;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          double x = px + (sx + 0.5) / kGrid;
          double y = py + (sy + 0.5) / kGrid;
          if (!in_tile(x, y)) continue;
          ++tile;
          if (in_mark(x, y)) ++ink;
        }
      }
      unsigned char* out = &rgba[(static_cast<size_t>(py) * kSide + px) * 4];
      if (tile == 0) continue;  // fully transparent, all zero
      int paper = tile - ink;
      // Straight (not premultiplied) alpha: the colour is the mix over covered samples.
      auto mix = [&](int t, int k) { return (t * paper + k * ink + tile / 2) / tile; };
      out[0] = static_cast<unsigned char>(mix(kTile.r, kInk.r));
      out[1] = static_cast<unsigned char>(mix(kTile.g, kInk.g));
      out[2] = static_cast<unsigned char>(mix(kTile.b, kInk.b));
      out[3] = static_cast<unsigned char>((tile * 255 + kSamples / 2) / kSamples);
    }
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "velmor-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
