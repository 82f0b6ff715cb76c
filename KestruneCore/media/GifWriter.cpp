/*
 * Turns a run of equally sized RGBA pictures into an animated GIF through an FFmpeg filter graph
 * and an encoder. Each picture is copied into a frame, pushed into the graph's source, given a
 * palette there, and pulled from the sink into the output file's encoder. The graph, the two
 * working frames and the picture counter live in one hidden object, so calls must not overlap.
 * Pictures are appended in display order, and finishing comes last because it ends the graph's
 * input before the file is completed.
 */
#include "KestruneCore/media/GifWriter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstring>

#include "KestruneCore/media/EncodedFile.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune {

namespace {
constexpr const char* startText = "Couldn't write the GIF.";

struct GraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutFree {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};

// One palette per picture, so that a changing picture keeps its colours; the palette reserves a
// transparent entry, which paletteuse gives to pixels below half opacity.
constexpr const char* paletteFilters =
    "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=1[p];"
    "[b][p]paletteuse=new=1:dither=sierra2_4a:alpha_threshold=128";
}  // namespace

// The graph owns source and sink, so those two pointers are never freed here and are valid only
// while graph lives.
struct GifWriter::Impl {
    EncodedFile out;
    std::unique_ptr<AVFilterGraph, GraphFree> graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    ffmpeg::Frame input;
    ffmpeg::Frame paletted;
    std::int64_t index = 0;
    int width, height;

    Impl(const std::filesystem::path& file, int w, int h, int fps)
        : out(file, "gif", "gif", startText), width(w), height(h) {
        // At 100 pictures a second each one lasts a single hundredth, the smallest step of the
        // stream's clock, so a higher rate could not give every picture a time of its own.
        if (w < 1 || h < 1 || w > 8192 || h > 8192 || fps < 1 || fps > 100)
            throw RenderError(std::string(startText) + " (size or rate out of range)");
        makeGraph(fps);
        AVCodecContext* c = out.encoder.get();
        c->width = w;
        c->height = h;
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->pix_fmt = AV_PIX_FMT_PAL8;
        c->sample_aspect_ratio = AVRational{1, 1};
        AVDictionary* options = nullptr;
        // Each frame is whole: no cropping to the changed area, no reuse of the frame before, which a
        // picture with transparent pixels of its own cannot allow.
        av_dict_set(&options, "gifflags", "0", 0);
        out.open(&options);
        // The encoder counts in pictures and the stream in hundredths: at 25 fps one encoder tick
        // is four stream ticks.
        out.stream->time_base = AVRational{1, 100};
        input = ffmpeg::newFrame(file);
        paletted = ffmpeg::newFrame(file);
    }

    // Links the buffer source, the palette filters and the buffer sink. The source's time base is
    // one picture, which lets append use the picture's number as its time.
    void makeGraph(int fps) {
        graph.reset(avfilter_graph_alloc());
        if (!graph) throw RenderError(std::string(startText) + " (out of memory)");
        const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                                 ":pix_fmt=" + std::to_string(int(AV_PIX_FMT_RGBA)) + ":time_base=1/" +
                                 std::to_string(fps) + ":pixel_aspect=1/1";
        if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                         graph.get()) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph.get()) < 0)
            throw RenderError(std::string(startText) + " (no filters)");
        // The sink takes palette pictures alone, the same format the encoder is set up with;
        // AV_PIX_FMT_NONE ends the list.
        const enum AVPixelFormat formats[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
        if (av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
            throw RenderError(std::string(startText) + " (no filters)");
        std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc());
        std::unique_ptr<AVFilterInOut, InOutFree> inputs(avfilter_inout_alloc());
        if (!outputs || !inputs) throw RenderError(std::string(startText) + " (out of memory)");
        // The names are seen from outside the filter text: the source's open output feeds the
        // text's first input, "in", and the text's last output, "out", feeds the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        // The parser rewrites both lists through the pointers it is given, so the smart pointers
        // let go first and whatever remains is freed by hand, whether or not parsing succeeded.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* outs = outputs.release();
        const int parsed = avfilter_graph_parse_ptr(graph.get(), paletteFilters, &in, &outs, nullptr);
        avfilter_inout_free(&in);
        avfilter_inout_free(&outs);
        if (parsed < 0) throw RenderError(std::string(startText) + " (" + ffmpeg::errorText(parsed) + ")");
        const int configured = avfilter_graph_config(graph.get(), nullptr);
        if (configured < 0)
            throw RenderError(std::string(startText) + " (" + ffmpeg::errorText(configured) + ")");
    }

    // Encodes every paletted picture the filters have ready.
    void drain() {
        // EAGAIN means the filters want another picture and EOF that the input has ended; both are
        // a normal stop.
        for (;;) {
            const int got = av_buffersink_get_frame(sink, paletted.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw RenderError("palette filters failed: " + ffmpeg::errorText(got));
            // Clears the reused frame after every round, even when encode throws.
            struct Unref {
                AVFrame* f;
                ~Unref() { av_frame_unref(f); }
            } unref{paletted.get()};
            out.encode(paletted.get());
        }
    }

    // Copies the picture, sends it through the filters and encodes what comes out. The counter
    // rises only after success, so an error names the failing picture, counted from 0.
    void append(const Bitmap& picture) {
        try {
            if (const auto mismatch = sizeMismatch(picture, width, height, "GIF"))
                throw RenderError(*mismatch);
            input->width = width;
            input->height = height;
            input->format = AV_PIX_FMT_RGBA;
            // The previous buffer went to the filters, so every picture needs a new one.
            if (av_frame_get_buffer(input.get(), 0) < 0) throw RenderError("out of memory");
            // The frame's rows may be padded, hence separate strides for the two sides.
            av_image_copy_plane(input->data[0], input->linesize[0], picture.rgba.data(), width * 4, width * 4,
                                height);
            input->pts = index;
            const int added = av_buffersrc_add_frame(source, input.get());  // takes the picture over
            // On failure the frame still holds its buffer, so it is cleared before the result is
            // tested.
            av_frame_unref(input.get());
            if (added < 0) throw RenderError("palette filters failed: " + ffmpeg::errorText(added));
            drain();
        } catch (const RenderError& e) {
            throw RenderError("Couldn't write frame " + std::to_string(index) + ". (" + e.what() + ")");
        }
        ++index;
    }

    void finish() {
        try {
            // A null frame marks the end of input, which makes the filters release any picture
            // they still hold.
            const int ended = av_buffersrc_add_frame(source, nullptr);
            if (ended < 0) throw RenderError("palette filters failed: " + ffmpeg::errorText(ended));
            drain();
        } catch (const RenderError& e) {
            throw RenderError(std::string("Couldn't finish the GIF. (") + e.what() + ")");
        }
        // Stands outside the try block because it is given the error text itself; wrapping it
        // would state that text twice.
        out.finish("Couldn't finish the GIF.");
    }
};

GifWriter::GifWriter(const std::filesystem::path& file, int width, int height, int fps)
    : impl_(std::make_unique<Impl>(file, width, height, fps)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
GifWriter::~GifWriter() = default;

void GifWriter::appendFrame(const Bitmap& picture) {
    impl_->append(picture);
}
void GifWriter::finish() {
    impl_->finish();
}

}  // namespace kestrune
