#pragma once
// The palette of a picture: at most three vivid, clearly different colours,
// the most widespread first. A game without a theme of its own lights up in
// the palette of its art; the wallpaper effect uses the wallpaper's.
//
// Pure computation, safe on any number of threads at once. All arithmetic is
// single precision in a fixed order, so colours that sit exactly on a
// threshold come out the same on every machine.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/decode.hpp"
#include "lighting/theme.hpp"

namespace qm::lighting::palette {

using Palette = std::vector<theme::Rgb>;

// The side of the working image the clustering looks at.
inline constexpr std::uint32_t WORK_SIDE = 64;

// Decodes one picture file's bytes (PNG, JPEG or BMP) and extracts its
// palette; none when the bytes are no picture the decoder reads. Blocks for
// the whole decode: run it on the blocking pool. The bytes are freed before
// it returns, and so is every intermediate picture.
std::optional<Palette> palette_from_image_bytes(std::vector<std::uint8_t> bytes);

// The palette of a decoded picture (possibly empty: no colourful cluster).
Palette extract_palette(const image::RgbImage& picture);

// A pixel that counts for the palette: its largest channel at least 15 % of
// full scale and its saturation (largest − smallest) / largest at least 25 %.
bool is_vivid_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// "#rrggbb" in lower case for each colour, in order.
std::vector<std::string> format_colors(std::span<const theme::Rgb> colors);

// The steps of extract_palette, for the benchmarks: the 64 × 64 working
// image (unchanged at 64 × 64, all black without pixels, else resampled with
// a triangle filter), and the clustering of a working image.
image::RgbImage working_image(const image::RgbImage& picture);
// The same from a picture file's bytes, each row resampled as it is decoded
// (no whole picture is held); none when the bytes do not decode.
std::optional<image::RgbImage> working_image_of_bytes(std::span<const std::uint8_t> bytes);
Palette cluster(const image::RgbImage& work);
// A cluster centre's colour at full brightness with its saturation boosted.
theme::Rgb vivid_color(float r, float g, float b);

}  // namespace qm::lighting::palette
