#pragma once

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// How sharp a picture is: the population variance of the four-neighbour Laplacian over a grey copy of it
/// scaled to 320 pixels wide (rows = height × 320 ÷ width, truncated), the one-pixel border left out.
/// The grey copy is the picture drawn over black (grey × alpha) with area averaging. Larger is sharper; a
/// uniform picture scores 0, and so does one whose copy has 2 rows or fewer, or an empty picture. Never
/// fails; safe on any thread.
double sharpness(const Bitmap& picture);

}  // namespace kestrune
