// Where an inline image ends: the one reader the content interpreter and the
// redaction rewriter share, so that both take the same bytes for text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace TolExtract {

// Past the "EI" of the inline image whose "BI" ends just before pos. The
// data's end is taken from the image dictionary first: /L (/Length), the end
// of its first filter's encoding (Flate, ASCII85, ASCIIHex, RunLength), or
// the size of unfiltered samples; "EI" is then expected there, after
// optional white space. Without such an end, or when no "EI" stands there,
// the first "EI" with white space before it and white space, a delimiter or
// the end after it ends the image. The end of the data when there is none;
// then *ended, when given, is false. *mask, when given, tells whether the
// dictionary makes the image a mask (/IM or /ImageMask true).
std::size_t inline_image_end(std::span<const std::uint8_t> content, std::size_t pos, bool* ended = nullptr,
                             bool* mask = nullptr);

}  // namespace TolExtract
