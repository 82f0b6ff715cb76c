#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrune {

/// Work on the rows of a frame split into bands run at once on threads kept for the program's life, one
/// for each processor the program may run on (the calling thread works on a band too).
namespace RowBands {

/// Calls `work(rowFrom, rowTo)` for bands of rows that together cover [0, rows), each starting at a
/// multiple of `align` (2 or more, even) and all but the last a multiple of it long, on several threads at
/// once; returns when all are done. An exception of a band is thrown here once every band has ended.
void run(int rows, int align, const std::function<void(int rowFrom, int rowTo)>& work);

/// How many bands run() splits rows into at most.
int threads();

/// Rows [top, bottom) of a picture whose rows lie `stride` bytes apart copied into `band`, where they lie
/// `rowBytes` apart from its first byte on; and the same rows of `band` copied back into such a picture.
void readRows(const std::uint8_t* picture, std::size_t stride, std::size_t rowBytes, int top, int bottom,
              std::uint8_t* band);
void writeRows(const std::uint8_t* band, std::size_t rowBytes, int top, int bottom, std::uint8_t* picture,
               std::size_t stride);

}  // namespace RowBands

}  // namespace kestrune
