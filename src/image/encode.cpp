/*
 * Turns one RGB picture into an in-memory JPEG through libjpeg. `encode_jpeg` refuses unusable
 * sizes, then hands the picture to a heap-allocated `JpegWrite`, whose `run` sets up the
 * compressor, feeds it row by row and reports success as a bool. The compressed bytes are then
 * copied out of the buffer libjpeg filled. Fatal library errors do not return: they jump back into
 * `run`, which turns them into false.
 */
#include "image/encode.hpp"

// clang-format off
#include <cstdio>   // jpeglib.h needs FILE and size_t declared first
#include <cstddef>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>

namespace qm::image {

namespace {

// One JPEG encode. A fatal error of libjpeg jumps back to the `setjmp` of
// `run`; what lives across the jump is in this heap object.
struct JpegWrite {
  struct Error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  };
  jpeg_compress_struct info{};
  Error error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;

  ~JpegWrite() { std::free(buffer); }

  // libjpeg requires that `error_exit` never returns. The cast works because `mgr` is the first
  // member of `Error`, so both share one address.
  [[noreturn]] static void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<Error*>(c->err)->jump, 1); }
  static void on_message(j_common_ptr, int) {}

  bool run(const RgbImage& picture, int quality) {
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = &on_error;
    error.mgr.emit_message = &on_message;
    // Set before `jpeg_create_compress`, which can itself fail; `info` starts zeroed, so
    // destroying it at that point is harmless.
    if (setjmp(error.jump)) {
      jpeg_destroy_compress(&info);
      return false;
    }
    jpeg_create_compress(&info);
    // With a null `buffer`, libjpeg allocates the output itself using malloc, hence `std::free` in
    // the destructor.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Derives its settings from `in_color_space`, so it comes after that field, and before the
    // quality, which it would reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t{picture.width} * 3;
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPLE*>(picture.pixels.data() + std::size_t{info.next_scanline} * stride);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, EncodeError> encode_jpeg(const RgbImage& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < std::size_t{picture.width} * picture.height * 3)
    return std::unexpected(EncodeError::Empty);
  if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION)
    return std::unexpected(EncodeError::Failed);
  auto job = std::make_unique<JpegWrite>();
  if (!job->run(picture, std::clamp(quality, 1, 100))) return std::unexpected(EncodeError::Failed);
  return std::vector<std::uint8_t>(job->buffer, job->buffer + job->size);
}

}  // namespace qm::image
