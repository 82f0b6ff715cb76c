#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/FrameGenerator.h"

/// Frame passes that decode on one thread and look at the pictures on several: the decoder stays
/// sequential (it decodes forward from key frames), and the slow per-picture work (face and text
/// engines) runs on the machine's cores. Results come back in time order, so a pass gives exactly what
/// its one-thread form gives.
namespace kestrune::ParallelFrames {

/// The workers a pass uses on this machine: its hardware threads, at most 8, at least 1.
std::size_t workers();

/// What a worker does with one picture: `worker` is the worker's index (0 … workers − 1, so that each
/// worker can use engines of its own), `index` the picture's place among the pictures decoded (0, 1, 2,
/// … in ascending time), `t` the time it was asked for.
using Work = std::function<void(std::size_t worker, std::size_t index, double t, Bitmap&& picture)>;

/// Decodes the pictures of `times` from `generator` on the calling thread, as FrameGenerator::forEachImage
/// does (ascending time, undecodable times left out), and hands each to `work` on one of `workers`
/// threads; with one worker everything runs on the calling thread. At most two pictures per worker wait.
/// Each worker runs the OpenMP regions of the libraries it calls on its own thread alone (Tesseract's
/// would otherwise start a team of threads per picture, which spins against the other workers and
/// against a busy machine); a one-worker pass restores the calling thread's setting when it ends. The first exception of `work` ends the decoding and is
/// rethrown once every worker has ended. When `stop` is requested the decoding ends early and the call
/// returns once the workers are done. Returns the number of pictures handed out. A pass of few pictures
/// uses fewer workers, at least `perWorker` pictures each, so that workers that make their own engines
/// load no more of them than pays.
std::size_t forEach(FrameGenerator& generator, const std::vector<double>& times, std::size_t workers,
                    const Work& work, std::stop_token stop = {}, std::size_t perWorker = 1);

}  // namespace kestrune::ParallelFrames
