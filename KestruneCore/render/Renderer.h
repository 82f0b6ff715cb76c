#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/render/FrameRenderer.h"
#include "KestruneCore/render/FreezeFrame.h"
#include "KestruneCore/render/LookSteps.h"
#include "KestruneCore/render/TimelineLookups.h"

namespace kestrune {

class DecodedFrames;

/// Renders one edit document: composes its frames on the image engine, renders single frames for
/// previews and writes movies. One renderer serves one job at a time (a render, a chunk, a preview); its
/// caches are tied to its document, which does not change after preparation, and are kept per render
/// scale, so one renderer may be used at several scales. Not safe for concurrent use; different renderers
/// of the same document may work at once on different threads (each thread renders with its own image
/// context).
///
/// Pictures from outside are checked before anything is allocated for them: the format's width and height
/// must lie within 16 to 8192 and its frame rate within 1 to 240; a render scale must be a positive number
/// that gives a canvas of 16 to 8192 pixels a side. A freeze's `still.file` is read only when it lies inside
/// the project folder (after following symbolic links); a file outside it, or one that cannot be read, gives
/// way to the frame of the still's clip (said once on stderr), and fails the render as RenderError "freeze
/// still file <file> is outside the project folder" or "... cannot be read" when the still names no clip.
class Renderer : public FrameRenderer {
public:
    using Media = std::map<std::string, std::filesystem::path>;
    /// Layer pictures handed to composition: the windowed b-roll frames by their index in the document's
    /// `broll`, and under key −1 the piece shown inside a layer frame while a full-screen b-roll plays.
    using Layers = std::map<int, Image>;
    using Source = TimelineLookups::Source;
    using ActiveBRoll = TimelineLookups::ActiveBRoll;
    /// Reads the words printed on a still (for highlights that name words instead of a box).
    using WordReader = std::function<std::vector<OCRWord>(const Bitmap& still)>;

    static constexpr std::int64_t minFormatSide = 16;
    static constexpr std::int64_t maxFormatSide = 8192;
    static constexpr std::int64_t maxFps = 240;

    /// The output canvas at one scale: s·W × s·H (`width`, `height`, possibly fractional) and the pixel
    /// size that is rendered and encoded (`pixelWidth`, `pixelHeight`: rounded half away from zero, then to
    /// the nearest even number for 4:2:0).
    struct Canvas {
        double scale = 1;
        double width = 0;
        double height = 0;
        int pixelWidth = 0;
        int pixelHeight = 0;
        ImageRect rect() const { return {0, 0, width, height}; }
    };

    /// A still picture as 8-bit pixels and the colour encoding they are in.
    struct Picture {
        Bitmap bitmap;
        ColourSpace space = ColourSpace::bt709;
    };

    /// A freeze's prepared still at one scale: the picture at (0, 0), its pixel size and the blurred backdrop
    /// of the whole canvas.
    struct FreezeStill {
        Image img;
        double width = 0;
        double height = 0;
        Image bg;
    };

    /// Where a freeze's still lies: its top-left corner at (x, y) document units from the canvas's top-left
    /// corner, one still pixel covering `zoom` document units.
    struct FreezeCamera {
        double x = 0;
        double y = 0;
        double zoom = 1;
    };

    /// The cards of the most recent composition: its time and the picture of its windowed b-roll cards.
    struct Cards {
        double t = -1;
        std::optional<Image> img;
    };

    /// A renderer of `doc` (normalised with its photo freezes) over the clips' media files. `projectFolder`
    /// bounds the picture files a freeze may name; `look` the look steps (none: the whole look of DocumentLook; the
    /// plain LookSteps draws only cuts, freezes, photos and texts).
    /// Never fails: sizes are checked when something is drawn.
    Renderer(const EditDocument& doc, Media media, std::filesystem::path projectFolder,
             std::shared_ptr<const LookSteps> look = nullptr);
    ~Renderer() override;

    /// A factory for the chunked render that makes renderers of one project folder with `look`.
    static FrameRendererFactory factory(std::filesystem::path projectFolder,
                                        std::shared_ptr<const LookSteps> look = nullptr);

    const EditDocument& doc() const { return doc_; }
    const Media& media() const { return media_; }
    const std::filesystem::path& projectFolder() const { return projectFolder_; }
    const LookSteps& look() const { return *look_; }
    const TimelineLookups& lookups() const { return lookups_; }

    /// Replaces the word reader of word highlights (by default Tesseract's English recogniser, loaded on
    /// first use).
    void setWordReader(WordReader reader) { wordReader_ = std::move(reader); }
    /// Where single frames (`frame`) take the pictures of their sources, and the renderer the facts of its
    /// media files, from: what was read already is used again (none: every frame reads its own).
    void setDecodedFrames(std::shared_ptr<DecodedFrames> frames) { decodedFrames_ = std::move(frames); }

    /// The canvas at `scale`. RenderError for a format or scale outside the limits above.
    Canvas canvas(double scale) const;

    // What is on screen at a time.

    /// The main picture's source at t: the topmost full-screen b-roll, else the piece.
    std::optional<Source> source(double t) const { return lookups_.mainSource(t); }
    /// The piece covering t.
    std::optional<Source> piece(double t) const { return lookups_.pieceSource(t); }
    /// The windowed b-rolls covering t, in document order, with their rects in document pixels.
    std::vector<ActiveBRoll> windowedBRolls(double t) const { return lookups_.activeBRolls(t); }
    std::optional<EditDocument::Grade> grade(double t) const { return lookups_.grade(t); }
    bool hasLook() const { return lookups_.needsLook(); }
    /// True when the last layer frame active at t has `overBroll` true and a full-screen b-roll covers t.
    bool frameOverFullBRoll(double t) const;
    /// Index of the first freeze covering t.
    std::optional<std::size_t> freezeAt(double t) const;
    /// The media file of a clip; RenderError "no media for clip " and the id when there is none.
    std::filesystem::path asset(const std::string& clip) const;
    /// The clip's file when it is a photo by its extension.
    std::optional<std::filesystem::path> photoURL(const std::string& clip) const;
    /// The extra rotation of a clip (its `clips` entry), normalised to 0..359.
    int rotation(const std::string& clip) const;

    // Source compositions and stills.

    /// The upright picture of a clip at its own size.
    SDRComposition composition(const std::string& clip);
    /// The picture of a clip cut to `crop` (none: the centred crop of the output's aspect) and stretched to
    /// exactly `width` × `height` pixels.
    SDRComposition composition(const std::string& clip, const std::optional<EditDocument::Rect>& crop, double width,
                               double height);
    /// The key under which that composition is kept: clip, the whole crop (or "centre") and the integer size.
    static std::string compositionKey(const std::string& clip, const std::optional<EditDocument::Rect>& crop,
                                      double width, double height);
    /// One picture of a clip: a photo's own picture (at most 4096 pixels a side, t unused) or the video
    /// frame at t in BT.709. RenderError "can't read photo " + clip, "no media for clip " + clip, or the
    /// frame read's error.
    Picture stillImage(const std::string& clip, double t);

    // Preparation, freezes.

    /// Loads what composing frames of [from, to) at `scale` needs from files and decoders: pictures of
    /// windowed photo b-rolls, layer-frame grounds, the picture before each cut transition and the freezes'
    /// stills, with their word highlights boxed. Incremental; throws only when a freeze still cannot be made.
    void prepare(double from, double to, double scale);
    /// The freeze's still picture, its size and its backdrop for a canvas of `width` × `height` pixels, and
    /// the still's pixels (for reading its words).
    std::pair<FreezeStill, Picture> renderStill(const EditDocument::Still& still, double width, double height);
    /// Boxes the word highlights of freeze `index` by reading the words of its still.
    void resolveHighlightBoxes(std::size_t index, const Bitmap& still);
    /// The canvas with freeze `index` drawn at t. RenderError "freeze <i> still not loaded" when it was
    /// not prepared at this scale.
    Image drawFreeze(std::size_t index, double t, double scale) const;
    /// What drawFreeze composes, over the canvas colour. Throws what drawFreeze throws.
    FreezeFrame::Scene freezeScene(std::size_t index, double t, double scale) const;
    /// The freeze frame at t when nothing but its still, highlights, text cards and graphics over the canvas
    /// show there (no look, cut-out or transition), with pictures the processor can draw; none otherwise.
    std::optional<FreezeFrame::Scene> plainFreeze(double t, double scale) const;
    /// The same under a look whose part at t the processor draws over the freeze (GradedFrame::freezeLook),
    /// when it changes the picture; none otherwise.
    std::optional<FreezeFrame::Scene> lookedFreeze(double t, double scale) const;
    /// The camera over a still of `width` × `height` pixels at progress p of the freeze.
    FreezeCamera freezeCamera(const EditDocument::Freeze& freeze, double width, double height, double p) const;

    // Composition.

    /// The finished composition at t on the canvas at `scale` (extent exactly the canvas): background,
    /// freeze or fitted `frame` (of `sourceWidth` × `sourceHeight` pixels, cut by `crop`), the look chain,
    /// the texts. Throws only what drawFreeze() throws.
    Image compose(const std::optional<Image>& frame, const std::optional<EditDocument::Rect>& crop,
                  const Layers& layers, double t, double sourceWidth, double sourceHeight, double scale);
    /// A source frame fitted to the canvas: unchanged when it has exactly the canvas size, else cut to
    /// `crop` (none: centred, canvas aspect) and stretched over the canvas; then the grade, the full-screen
    /// b-roll's zoom and the camera move when the document has a look.
    Image fitSource(const Image& image, double sourceWidth, double sourceHeight,
                    const std::optional<EditDocument::Rect>& crop, double t, double scale) const;
    const Cards& lastCards() const { return lastCards_; }

    // Single frames and finishing.

    /// The finished output frame at t at `scale`: RGBA, straight alpha, BT.709, canvas pixel size.
    Bitmap frame(double t, double scale);
    /// Reads the footage pictures that frame(t, scale) draws into the decoded frames (setDecodedFrames)
    /// without drawing anything, so that a frame asked for soon after finds them read; nothing without
    /// decoded frames. Throws what reading them throws.
    void readPictures(double t, double scale);
    /// The composed picture with the graphics behind the person, the person and cards in front of them,
    /// the front graphics and the over-layer transition at t.
    Image finishFrame(const Image& composed, const std::optional<Image>& behind, const std::optional<Image>& over,
                      double t, double scale) const;
    /// A graphics picture stretched to the output width, laid over `frame`, cut to its extent.
    Image placeOverlay(const Image& picture, const Image& frame, double scale) const;
    /// The over-layer transition whose window holds t: its index.
    std::optional<std::size_t> activeTransition(double t, bool over) const;
    /// The picture before the cut of transition `transition` as prepared at `scale`; none when there is none.
    std::optional<Image> outgoingPicture(std::size_t transition, double scale) const;

    // Movies.

    /// The movie writer's tag for the settings every render of this renderer starts from.
    std::string encoder() const override;
    /// The file inside the project folder; none for a file outside it.
    std::optional<std::filesystem::path> stillFile(const std::string& file) const override;
    /// Opens the reader of the main picture at the span's start and decodes up to it on a thread of its
    /// own; the next render() at the same scale reads on with it.
    void readAhead(const RenderOptions& options) override;
    RenderReport render(const std::filesystem::path& output, const RenderOptions& options,
                        const Progress& progress = {}) override;
    /// The edit's mixed sound alone: mono, 48 kHz.
    std::vector<float> voice() const;
    /// Whether render traces its frames: the environment has KV_TRACE (any value) or the program was
    /// started with the argument "-trace".
    static bool traceRequested();
    /// Whether a command line as /proc/self/cmdline holds it (arguments each ended by a NUL) has "-trace"
    /// among its arguments.
    static bool hasTraceArgument(const std::string& commandLine);

private:
    /// Reads the footage pictures of frame(t, scale) (through the decoded frames when set) and hands each
    /// to `use` with the read it answers, in the order of the reads.
    void forEachSourcePicture(double t, double scale,
                              const std::function<void(const TimelineLookups::Read&, Bitmap&&)>& use);
    /// A text block's raster as a picture and where its top-left corner lies (output pixels, y down).
    struct TextCard {
        Image image;
        Graphics::Point origin;
        double height = 0;
        Bitmap pixels;  // the raster itself, for frames drawn without the image engine
    };
    /// A text card on a frame drawn without the image engine: its top-left pixel and its opacity.
    struct PlainCard {
        const TextCard* card = nullptr;
        int x = 0;
        int y = 0;
        double opacity = 1;
    };
    /// The caches that depend on the render scale.
    struct ScaleCaches {
        std::map<std::size_t, FreezeStill> stills;
        std::map<std::size_t, TextCard> texts;
        std::map<std::size_t, Image> outgoing;
    };
    ScaleCaches& caches(double scale);
    const ScaleCaches* findCaches(double scale) const;
    /// The upright size of a clip's pictures (after its own turn and the clip rotation).
    std::pair<double, double> uprightSize(const std::string& clip);
    /// A picture file named by a freeze, when it lies inside the project folder. RenderError otherwise.
    std::filesystem::path checkedStillFile(const std::string& file) const;
    /// A picture before a cut transition's cut being decoded on a thread of its own (see prepareAhead).
    struct PendingOutgoing {
        std::size_t transition = 0;
        double before = 0;  // the edit's time of the picture
        Source source;
        std::future<Picture> still;
    };
    /// Starts decoding the picture before each cut transition of [from, to) that is not prepared at `scale`.
    std::vector<PendingOutgoing> startOutgoing(double from, double to, double scale);
    /// Fits and renders a picture started by startOutgoing into the caches of `scale`; a picture that could
    /// not be read leaves its transition without one.
    void finishOutgoing(PendingOutgoing& pending, double scale);
    /// A freeze's still, a frame of a clip, being decoded on a thread of its own (see prepareAhead).
    struct PendingFreeze {
        std::size_t freeze = 0;
        std::future<Picture> still;
    };
    /// What prepareAhead leaves to be finished as the render comes near it.
    struct Ahead {
        std::vector<PendingOutgoing> outgoing;
        std::vector<PendingFreeze> freezes;
    };
    /// What prepare does but for the pictures before cut transitions and the stills of freezes that start
    /// a while into the span (frames of clips), which are started and given back: a render finishes each
    /// transition's as it comes near and every freeze's before the first of them, so that their decoding
    /// (from the key frame before each) goes on beside the first frames.
    Ahead prepareAhead(double from, double to, double scale);
    /// Puts the still of a freeze started by prepareAhead, with its backdrop and highlights, into the
    /// caches of `scale`, as prepare would have; a still that could not be read throws as prepare does.
    void finishFreeze(PendingFreeze& pending, double scale);
    /// Whether `cache` holds the prepared still of freeze `freeze`.
    bool hasStill(const ScaleCaches& cache, std::size_t freeze) const;
    /// Prepares `picture` as the still of freeze `freeze` at `scale`: its backdrop, then its highlights'
    /// boxes (once for each freeze), then into the caches.
    void addStill(std::size_t freeze, const Picture& picture, double scale);
    /// The picture a freeze's still names (the first rule that gives one: photo clip, file, clip frame).
    /// Called once for each freeze a renderer draws.
    Picture loadStill(const EditDocument::Still& still);
    /// A still with its backdrop for a canvas of `width` × `height` pixels.
    FreezeStill stillOnCanvas(const Picture& picture, double width, double height) const;
    Image textBlocks(const Image& picture, double t, const Canvas& canvas);
    /// The card of text block `index` at the canvas's scale, rasterised on first use; null for a block that
    /// cannot be drawn or draws nothing.
    const TextCard* textCard(std::size_t index, const Canvas& canvas);
    /// Whether frame t is plain: no look and no freeze, so that it is the source picture with the text cards
    /// on it; then its cards at whole pixels, in drawing order (a card moving in resampled to its place, held
    /// until the next call).
    /// `overFreeze`: the same for the cards over a freeze frame that plainFreeze or lookedFreeze gives, or a
    /// transition frame TransitionFrame draws (the caller has asked about the look).
    bool plainCards(double t, const Canvas& canvas, std::vector<PlainCard>& cards, bool overFreeze = false);
    /// The document's background colour, opaque (black when it has none).
    ImageColour canvasColour() const;
    /// Whether frame t can be plain as far as the document tells (no look, no freeze, no graphics behind
    /// the person): what plainCards would say before the cards are made. Safe to ask from any thread.
    bool mayBePlain(double t) const;
    std::optional<Image> overlayPicture(const Overlay& hook, double t) const;
    /// The hook's picture at t, checked, or none.
    std::optional<Bitmap> overlayBitmap(const Overlay& hook, double t) const;
    /// The movie writer's settings of every render but the picture size, the bit rate and the sound.
    MovieWriter::Settings writerSettings() const;

    EditDocument doc_;
    Media media_;
    std::filesystem::path projectFolder_;
    std::shared_ptr<const LookSteps> look_;
    TimelineLookups lookups_;
    WordReader wordReader_;
    std::shared_ptr<DecodedFrames> decodedFrames_;

    std::map<std::string, SDRComposition> comps_;
    std::map<std::string, std::pair<double, double>> uprightSizes_;
    std::map<double, ScaleCaches> byScale_;
    std::map<std::size_t, Image> layerStills_;
    std::map<std::string, Image> frameGrounds_;
    std::map<std::size_t, Picture> stillPictures_;  // freeze still pixels, by freeze index
    // Guards the caches' prepared stills: a render's decoding thread looks them up while this one adds
    // the stills of later freezes.
    mutable std::mutex stillsLock_;
    std::set<std::size_t> boxedFreezes_;
    Cards lastCards_;
    /// The cards moving in on the frame plainCards last answered for, resampled to whole pixels.
    std::deque<TextCard> movingCards_;
    /// Readers of the last render's pieces by their key, oldest first, for a later render at the same scale
    /// to read on with (`keptScale_`).
    std::deque<std::pair<std::string, std::unique_ptr<SequentialReader>>> keptReaders_;
    double keptScale_ = 0;
    /// The reader readAhead opened, with its key among the readers and the scale it was opened for.
    struct ReadAhead {
        std::string key;
        double scale = 0;
        std::future<std::unique_ptr<SequentialReader>> reader;
    };
    std::optional<ReadAhead> readAhead_;
};

}  // namespace kestrune
