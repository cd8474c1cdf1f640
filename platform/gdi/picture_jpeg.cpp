/*
 * Decodes a JPEG from a PictureSource into 32-bit rows supplied by the caller. The JpegReader
 * constructor reads the header, after which Width and Height are valid if Failed is false;
 * ReadRows then decodes the image, once. libjpeg pulls its input through FillInput and SkipInput,
 * and its errors jump back to whichever of the two steps is running.
 */
#include "platform/gdi/internal/picture_jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <velumor/platform/picture_limits.h>
#include "platform/gdi/internal/premultiply.h"

namespace velumor::platform {
namespace {

// A progressive file with thousands of scans would otherwise take minutes.
constexpr int kMaxScans = 500;

// base must stay the first member: the callbacks get a pointer to it and cast that to the whole
// struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
  bool warned = false;
  bool stopOnWarning = true;
};

// libjpeg requires error_exit not to return. The jump lands at the latest setjmp on escape, which
// must belong to a function still running.
[[noreturn]] void Escape(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

void NoteMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  // libjpeg reports warnings with level -1 and trace messages with 0 and up.
  if (level >= 0) return;  // trace messages
  errors->warned = true;
  if (errors->stopOnWarning) Escape(info);
}

// Called by libjpeg as its progress monitor while it works; scan 501 ends the decode.
void LimitScans(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) Escape(info);
}

// base comes first for the same reason as in ErrorManager.
struct SourceManager {
  jpeg_source_mgr base;
  PictureSource* source;
};

constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

boolean FillInput(j_decompress_ptr info) {
  auto* manager = reinterpret_cast<SourceManager*>(info->src);
  const std::span<const std::uint8_t> next = manager->source->Take();
  if (next.empty()) {
    // Cut short: end the image here, as libjpeg's own sources do, with a warning.
    WARNMS(info, JWRN_JPEG_EOF);
    // Reached only while warnings are tolerated, since otherwise the warning above jumps out.
    manager->base.next_input_byte = kEndOfImage;
    manager->base.bytes_in_buffer = 2;
    return TRUE;
  }
  manager->base.next_input_byte = next.data();
  manager->base.bytes_in_buffer = next.size();
  return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
  jpeg_source_mgr& base = *info->src;
  // Skipping 100 bytes with 30 in the buffer drops 30, refills and goes on with 70. Past the end
  // each refill yields the two marker bytes, so the loop still finishes.
  while (count > static_cast<long>(base.bytes_in_buffer)) {
    count -= static_cast<long>(base.bytes_in_buffer);
    base.bytes_in_buffer = 0;
    FillInput(info);
  }
  if (count > 0) {
    base.next_input_byte += count;
    base.bytes_in_buffer -= static_cast<std::size_t>(count);
  }
}

void Nothing(j_decompress_ptr) {}

// CMYK as stored to B, G, R, opaque, in place. Adobe's files store the inks inverted
// (255 = no ink); the others store ink amounts.
void CmykRowToBgr(std::uint8_t* row, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, row += 4) {
    // All four inks are read before the row is overwritten. Stored amounts 255, 0, 0, 0 (full
    // cyan) turn into 0, 255, 255, 255 and give B 255, G 255, R 0.
    std::uint32_t c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    row[0] = static_cast<std::uint8_t>(Premultiply(y, k));  // white less the ink, scaled by the black
    row[1] = static_cast<std::uint8_t>(Premultiply(m, k));
    row[2] = static_cast<std::uint8_t>(Premultiply(c, k));
    row[3] = 255;
  }
}

}  // namespace

// Kept on the heap, so values changed after setjmp are still defined after a jump, unlike changed
// locals. failed starts true, and each early exit leaves it so.
struct JpegReader::State {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  SourceManager source{};
  jpeg_progress_mgr progress{};
  bool failed = true;
  bool created = false;
};

// Both steps run libjpeg under a jump target and create no C++ objects after it, so leaving by
// a jump skips no destructor.
JpegReader::JpegReader(PictureSource& source) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // The error manager must be in place before the decompressor is created, because creating it can
  // already fail. Creation clears the other fields, so src and progress are set after it.
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = Escape;
  s.errors.base.emit_message = NoteMessage;
  s.errors.stopOnWarning = false;  // header warnings are judged when the rows are read
  if (setjmp(s.errors.escape) != 0) return;
  jpeg_create_decompress(&s.info);
  // Tells the destructor that there is something to destroy.
  s.created = true;
  s.source.source = &source;
  s.source.base.init_source = Nothing;
  s.source.base.fill_input_buffer = FillInput;
  s.source.base.skip_input_data = SkipInput;
  s.source.base.resync_to_restart = jpeg_resync_to_restart;
  s.source.base.term_source = Nothing;
  s.info.src = &s.source.base;
  s.progress.progress_monitor = LimitScans;
  s.info.progress = &s.progress;
  s.info.mem->max_memory_to_use = kMaxDecoderWorkBytes;
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) return;
  if (s.info.image_width < 1 || s.info.image_height < 1) return;
  s.failed = false;
}

JpegReader::~JpegReader() {
  if (state_->created) jpeg_destroy_decompress(&state_->info);
}

bool JpegReader::Failed() const { return state_->failed; }
std::int32_t JpegReader::Width() const { return static_cast<std::int32_t>(state_->info.image_width); }
std::int32_t JpegReader::Height() const { return static_cast<std::int32_t>(state_->info.image_height); }

bool JpegReader::ReadRows(std::uint8_t* top, std::ptrdiff_t stride, bool acceptWarnings) {
  State& s = *state_;
  if (s.failed) return false;
  // Marked failed until the last row is done, so a jump or an early return needs no clean-up here.
  // Rows already written stay in the caller's memory.
  s.failed = true;
  if (!acceptWarnings && s.errors.warned) return false;
  s.errors.stopOnWarning = !acceptWarnings;
  // A new jump target is needed: the constructor that set the earlier one has returned.
  if (setjmp(s.errors.escape) != 0) return false;
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  // libjpeg does not convert CMYK to RGB itself, so those rows come out as CMYK and are converted
  // in place. Both formats take four bytes a pixel, so each row needs width * 4 bytes.
  s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  if (!jpeg_start_decompress(&s.info)) return false;
  while (s.info.output_scanline < s.info.output_height) {
    JSAMPROW row = top + static_cast<std::ptrdiff_t>(s.info.output_scanline) * stride;
    if (jpeg_read_scanlines(&s.info, &row, 1) != 1) return false;
    if (cmyk) CmykRowToBgr(row, s.info.output_width, s.info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&s.info);
  s.failed = false;
  return true;
}

}  // namespace velumor::platform
