#pragma once
// A device image in memory: a u32 length and a byte array shared by every
// holder (released with array delete by the last one). Configuration and
// goods-base store images, single blocks, sales-journal chunks and logo PNG
// files all travel in it between the configuration pipe, the service layer,
// the web endpoints and the converters of this folder.
//
// It is the link's byte chunk itself, so an image read by the configuration
// pipe reaches the converters without a copy.

#include <cstdint>

#include "link/ByteChunk.h"

namespace lumo::trexch {

using ByteImage = ByteChunk;

// True when the image holds no bytes: a null array or a zero length.
inline bool imageIsEmpty(const ByteImage& image)
{
    return !image.data || image.len == 0;
}

}  // namespace lumo::trexch
