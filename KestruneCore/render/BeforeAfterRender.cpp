/*
 * Renders a pair of frames, sharing the work with one helper thread when it is free. An atomic
 * flag claims the helper; a caller that finds it taken renders both frames itself instead of
 * queueing.
 */
#include "KestruneCore/render/BeforeAfterRender.h"

#include <exception>
#include <future>

#include "KestruneCore/media/DecodedFrames.h"

namespace kestrune {

namespace {

Bitmap renderFrame(const EditDocument& doc, const BeforeAfterRender::Request& request) {
    Renderer renderer(doc, request.still.media, request.still.folder);
    renderer.setDecodedFrames(request.decoded);
    return renderer.frame(request.still.time, request.still.scale);
}

}  // namespace

BeforeAfterRender::BeforeAfterRender() = default;
BeforeAfterRender::~BeforeAfterRender() = default;

BeforeAfterRender::Pair BeforeAfterRender::render(const Request& request) {
    Pair pair;
    if (request.known) {
        pair.before = request.known;
        pair.after = renderFrame(request.still.after, request);
        return pair;
    }
    bool idle = false;
    // The exchange tests and claims in one step, so two callers cannot both take the helper.
    if (!helperBusy_.compare_exchange_strong(idle, true)) {
        pair.before = std::make_shared<const Bitmap>(renderFrame(request.still.before, request));
        pair.after = renderFrame(request.still.after, request);
        return pair;
    }
    std::future<std::shared_ptr<const Bitmap>> before = helper_.run([this, &request] {
        // Its destructor clears the flag even when the render throws; otherwise every later pair
        // would be rendered without the helper.
        struct Free {
            std::atomic<bool>& busy;
            ~Free() { busy = false; }
        } free{helperBusy_};
        return std::make_shared<const Bitmap>(renderFrame(request.still.before, request));
    });
    // Held back rather than thrown at once, because leaving now would skip the wait below.
    std::exception_ptr afterError;
    try {
        pair.after = renderFrame(request.still.after, request);
    } catch (...) {
        afterError = std::current_exception();
    }
    // The helper's job refers to the request: it is waited for whatever happened here.
    pair.before = before.get();
    // Reached only if get() did not throw, which gives the unchanged frame's error precedence.
    if (afterError) std::rethrow_exception(afterError);
    return pair;
}

}  // namespace kestrune
