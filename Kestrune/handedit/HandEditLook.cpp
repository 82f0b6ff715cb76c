/*
 * Turns an edit's colour grade, crop and camera moves into keys on each slide's clip layer.
 * applyLooks walks the slides in order and adds up their durations, so that look knows where on
 * the timeline a piece sits. look then joins three independent parts: filters for the grade,
 * sourceTransform for the crop and cameraMove for the moves that overlap the slide. cameraMove
 * takes its pictures from camera, which reads each list through sample and its easing. Missing or
 * mistyped values fall back to a default or drop their part.
 */
#include "Kestrune/handedit/HandEditLook.h"

#include "Kestrune/handedit/HandEditJSON.h"
#include "KestruneCore/document/Keyframes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace kestrune {

using namespace handeditjson;
using json = nlohmann::json;

double easedProgress(double t, std::optional<std::string_view> ease) {
    return edit::eased(ease ? edit::easingNamed(*ease) : edit::Easing::inOut, t);
}

namespace HandEditLook {

namespace {

// NaN comes out as NaN, since both comparisons are false for it; sample tests for NaN before it
// clamps.
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// The view points into the move's own string, so the move must outlive it.
std::optional<std::string_view> easeOf(const json& move) {
    const json* e = member(move, "ease");
    if (e && e->is_string()) return std::string_view(e->get_ref<const std::string&>());
    return std::nullopt;
}

/// The slide's piece: "kv-piece-<n>" with 1 <= n <= count gives n - 1.
std::optional<size_t> pieceIndex(const json& slide, size_t count) {
    std::optional<std::string> id = stringAt(slide, "id");
    static constexpr std::string_view prefix = "kv-piece-";
    if (!id || id->size() <= prefix.size() || id->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    size_t n = 0;
    for (size_t i = prefix.size(); i < id->size(); ++i) {
        const char c = (*id)[i];
        // Testing n against count before each further digit keeps the multiplication from
        // overflowing on a long id. With 12 pieces, "kv-piece-130" stops at the 0, when n is
        // already 13, while "kv-piece-12" gives index 11.
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > count) return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n < 1 || n > count) return std::nullopt;
    return n - 1;
}

}  // namespace

const std::map<std::string, double, std::less<>>& neutralValues() {
    static const std::map<std::string, double, std::less<>> values = {
        {"brightness", 100}, {"contrast", 100}, {"saturation", 100}};
    return values;
}

std::optional<double> number(const json* value) { return numberOf(value); }

json applyLooks(json slides, const json& edit, const ClipSize& clipSize) {
    if (!slides.is_array()) return slides;
    const json& pieces = listAt(edit, "pieces");
    const json& format = objectAt(edit, "format");
    const double width = (member(format, "width") ? numberAt(format, "width") : numberAt(format, "w")).value_or(1080);
    const double height = (member(format, "height") ? numberAt(format, "height") : numberAt(format, "h")).value_or(1920);
    double start = 0;
    for (json& slide : slides) {
        if (!slide.is_object()) continue;
        const double duration = numberAt(slide, "durationMs").value_or(0) / 1000;
        const double slideStart = start;
        // The clock moves on before the checks below, so a slide without a piece still takes its
        // time. After slides of 2000 ms and 1500 ms, the third starts at 3.5 s.
        start += duration;
        std::optional<size_t> index = pieceIndex(slide, pieces.size());
        if (!index) continue;
        // contains comes first because [] on a non-const object would insert a null "layers" into
        // a slide that has none.
        json* layers = slide.contains("layers") && slide["layers"].is_array() ? &slide["layers"] : nullptr;
        if (!layers) continue;
        const std::string clipId = slide["id"].get<std::string>() + "-clip";
        for (json& layer : *layers) {
            if (!layer.is_object() || stringAt(layer, "id") != clipId) continue;
            const json& piece = pieces[*index];
            json lookObject = look(piece.is_object() ? piece : json::object(), edit, slideStart, duration, width,
                                   height, clipSize);
            // Keys the look leaves out keep the layer's own values. This copy must come before the
            // move below, which empties lookObject.
            for (auto it = lookObject.begin(); it != lookObject.end(); ++it) layer[it.key()] = it.value();
            layer["kestruneLook"] = std::move(lookObject);
            break;
        }
    }
    return slides;
}

json look(const json& piece, const json& edit, double start, double duration, double canvasWidth,
          double canvasHeight, const ClipSize& clipSize) {
    // The piece's grade overrides the edit's key by key, and a null leaves the edit's value
    // standing: contrast 1.2 and fade 0.1 under a piece with contrast 1 and fade null give
    // contrast 1 and fade 0.1.
    json grade = objectAt(edit, "grade");
    const json* own = member(piece, "grade");
    if (own && own->is_object())
        for (auto it = own->begin(); it != own->end(); ++it)
            if (!it.value().is_null()) grade[it.key()] = it.value();
    json out = filters(grade);
    std::optional<std::string> clip = stringAt(piece, "clip");
    const json* crop = member(piece, "crop");
    if (clip && crop && crop->is_object() && clipSize)
        if (std::optional<std::pair<double, double>> size = clipSize(*clip))
            if (std::optional<json> transform =
                    sourceTransform(*crop, size->first, size->second, canvasWidth, canvasHeight))
                out["sourceTransform"] = std::move(*transform);
    if (std::optional<json> move = cameraMove(listAt(edit, "moves"), start, duration))
        out["cameraMove"] = std::move(*move);
    return out;
}

json filters(const json& grade) {
    json out = json::object();
    const auto oneDecimal = [](double v) { return roundTo(v, 10); };
    // Exposure is an exponent: 1 gives 100 * 2^(1 / 2.2) = 137.0, -2.2 gives 50, and from 2.2
    // upwards the cap of 200 holds.
    if (std::optional<double> v = numberAt(grade, "exposure"); v && *v != 0)
        out["brightness"] = oneDecimal(clampTo(100 * std::pow(2.0, *v / 2.2), 0, 200));
    if (std::optional<double> v = numberAt(grade, "contrast"); v && *v != 1)
        out["contrast"] = oneDecimal(clampTo(100 * *v, 0, 200));
    if (std::optional<double> v = numberAt(grade, "saturation"); v && *v != 1)
        out["saturation"] = oneDecimal(clampTo(100 * *v, 0, 200));
    if (std::optional<double> v = numberAt(grade, "temperature"); v && *v != 0)
        out["warmth"] = oneDecimal(clampTo(100 * *v, -100, 100));
    if (std::optional<double> v = numberAt(grade, "tint"); v && *v != 0)
        out["tint"] = oneDecimal(clampTo(100 * *v, -100, 100));
    // Has the form of the sRGB encoding curve's power part, applied to 0.9 of the fade: 0.01
    // becomes about 0.0932, which divided by 0.00175 is 53.3. Tiny fades fall below zero and are
    // clamped to 0.
    if (std::optional<double> v = numberAt(grade, "fade"); v && *v > 0)
        out["fade"] = oneDecimal(clampTo((1.055 * std::pow(0.9 * *v, 1 / 2.4) - 0.055) / 0.00175, 0, 100));
    if (std::optional<double> v = numberAt(grade, "vignette"); v && *v > 0)
        out["vignette"] = oneDecimal(std::min(100 * *v, 100.0));
    if (std::optional<double> v = numberAt(grade, "sharpen"); v && *v > 0)
        out["sharpness"] = oneDecimal(std::min(100 * *v, 100.0));
    if (std::optional<double> v = numberAt(grade, "blur"); v && *v > 0) out["imageBlur"] = oneDecimal(std::min(*v, 20.0));
    const json* duotone = member(grade, "duotone");
    if (duotone && duotone->is_array() && duotone->size() == 2) {
        const json& shadow = (*duotone)[0];
        const json& highlight = (*duotone)[1];
        const auto hashed = [](const json& c) {
            return c.is_string() && !c.get_ref<const std::string&>().empty() && c.get_ref<const std::string&>()[0] == '#';
        };
        if (hashed(shadow) && hashed(highlight)) {
            out["filterId"] = "duo-custom";
            out["filterIntensity"] = 100;
            out["duotoneShadow"] = shadow;
            out["duotoneHighlight"] = highlight;
        }
    }
    return out;
}

std::optional<json> sourceTransform(const json& crop, double sourceWidth, double sourceHeight, double canvasWidth,
                                    double canvasHeight) {
    std::optional<double> x = numberAt(crop, "x"), y = numberAt(crop, "y"), w = numberAt(crop, "w"),
                          h = numberAt(crop, "h");
    // Written as !(v > 0) so that NaN is refused along with zero and negative sizes.
    if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0) || !(sourceWidth > 0) || !(sourceHeight > 0))
        return std::nullopt;
    // The crop is in source pixels. On a 1920 x 1080 source and a 1080 x 1920 canvas, a crop at x
    // 656.25, 607.5 wide and 1080 high, scales by 1.7778 both ways, so the source lies at x
    // -1166.67 and measures 3413.33 x 1920.
    const double sx = canvasWidth / *w, sy = canvasHeight / *h;
    // Adding 0.0 turns the -0 that a crop at 0 gives into a plain 0.
    return json{{"version", 1},
                {"x", roundTo(-(*x * sx), 100) + 0.0},
                {"y", roundTo(-(*y * sy), 100) + 0.0},
                {"width", roundTo(sourceWidth * sx, 100)},
                {"height", roundTo(sourceHeight * sy, 100)}};
}

double sample(const json* values, std::optional<std::string_view> ease, double progress, double fallback) {
    std::vector<double> numbers;
    if (values && values->is_array())
        for (const json& v : *values)
            if (v.is_number()) numbers.push_back(v.get<double>());
    if (numbers.empty()) return fallback;
    if (numbers.size() == 1) return numbers[0];
    const double p = std::isnan(progress) ? 0 : clampTo(progress, 0, 1);
    // The numbers are spread evenly over the progress, and the easing starts anew in each segment.
    // For 1, 2, 1.5 at progress 0.75, q is 1.5, so i is 1 and the local progress 0.5; linear
    // easing gives 1.75.
    const double q = p * static_cast<double>(numbers.size() - 1);
    // At progress 1, q equals the last index; the limit keeps i + 1 inside the list.
    const size_t i = std::min(static_cast<size_t>(q), numbers.size() - 2);
    return numbers[i] + (numbers[i + 1] - numbers[i]) * easedProgress(q - static_cast<double>(i), ease);
}

Camera camera(const json& move, double progress) {
    const std::optional<std::string_view> ease = easeOf(move);
    const double z = sample(member(move, "zoom"), ease, progress, 1);
    const double dx = sample(member(move, "x"), ease, progress, 0);
    const double dy = sample(member(move, "y"), ease, progress, 0);
    std::vector<double> focus;
    if (const json* f = member(move, "focus"); f && f->is_array())
        for (const json& v : *f)
            if (v.is_number()) focus.push_back(v.get<double>());
    const double fx = focus.size() > 0 ? focus[0] : 0.5;
    const double fy = focus.size() > 1 ? focus[1] : 0.4;
    const double zoom = clampTo(z, 1, 4);
    const double half = 0.5 / zoom;
    // Without a shift the focus point keeps its place in the frame: focus 0.1 at zoom 2 gives the
    // centre 0.1 + 0.4 / 2 = 0.3. The clamp keeps the visible part inside the source, so at zoom 1
    // the centre is 0.5 whatever the shift.
    const double cx = clampTo(fx + (0.5 - fx - dx) / zoom, half, 1 - half);
    const double cy = clampTo(fy + (0.5 - fy - dy) / zoom, half, 1 - half);
    return {roundTo(zoom, 10000), roundTo(cx, 10000), roundTo(cy, 10000)};
}

std::optional<json> cameraMove(const json& moves, double start, double duration) {
    const double end = start + duration;
    struct Timed {
        double from, to;
        const json* move;
    };
    std::vector<Timed> collected;
    if (moves.is_array())
        for (const json& move : moves) {
            std::optional<double> from = numberAt(move, "from"), to = numberAt(move, "to");
            // Moves that merely touch the slide's start or end are dropped, as are those without
            // length. The pointers collected here lead into moves.
            if (!from || !to || !(*from < *to) || !(start < *to) || !(*from < end)) continue;
            collected.push_back({*from, *to, &move});
        }
    std::stable_sort(collected.begin(), collected.end(), [](const Timed& a, const Timed& b) { return a.from < b.from; });

    struct Key {
        double ms;
        Camera camera;
    };
    std::vector<Key> output;
    bool smooth = false;
    const Camera neutral;
    for (size_t m = 0; m < collected.size(); ++m) {
        const Timed& c = collected[m];
        const json& move = *c.move;
        const auto count = [&](const char* key) -> size_t {
            const json* v = member(move, key);
            return v && v->is_array() ? v->size() : 0;
        };
        const size_t n = std::max({count("zoom"), count("x"), count("y")});
        const std::optional<std::string_view> ease = easeOf(move);
        if (n >= 2 && ease.value_or("inOut") != "linear") smooth = true;

        std::vector<std::pair<double, Camera>> own;
        // A move starting inside the slide first gets a key holding the camera reached so far. One
        // already under way enters at its current progress: a move from 1 to 5 on a slide starting
        // at 2 enters at 0.25.
        if (c.from > start) own.emplace_back(c.from, output.empty() ? neutral : output.back().camera);
        if (c.from < start) own.emplace_back(start, camera(move, (start - c.from) / (c.to - c.from)));
        std::vector<double> fractions;
        if (n >= 2)
            for (size_t i = 0; i < n; ++i) fractions.push_back(static_cast<double>(i) / static_cast<double>(n - 1));
        else
            fractions = {0, 1};
        for (double f : fractions) {
            const double t = c.from + (c.to - c.from) * f;
            if (c.from < start && t <= start) continue;
            if (t > end) {
                own.emplace_back(end, camera(move, (end - c.from) / (c.to - c.from)));
                break;
            }
            own.emplace_back(t, camera(move, f));
        }
        const double next = m + 1 < collected.size() ? collected[m + 1].from : std::numeric_limits<double>::infinity();
        // The camera returns to neutral when the move ends inside the slide, unless the next move
        // overlaps it or starts within a millisecond and so takes over from the last key.
        if (c.to < end && c.to + 0.001 < next) own.emplace_back(c.to, neutral);

        std::vector<Key> converted;
        for (const auto& [t, cam] : own) {
            const Key key{(t - start) * 1000, cam};
            const Key* previous = !converted.empty() ? &converted.back() : (!output.empty() ? &output.back() : nullptr);
            // Equal cameras further apart stay, because they mark a hold, and different cameras at
            // the same time stay as a jump.
            if (previous && previous->camera == key.camera && std::fabs(previous->ms - key.ms) < 1) continue;
            converted.push_back(key);
        }
        // A move goes in whole or not at all: with 6 keys so far, one that adds 3 ends the loop,
        // and later moves are not tried.
        if (output.size() + converted.size() > 8) break;
        output.insert(output.end(), converted.begin(), converted.end());
    }
    if (output.size() == 1) output.push_back({duration * 1000, output.front().camera});
    if (output.size() < 2 ||
        std::all_of(output.begin(), output.end(), [&](const Key& k) { return k.camera == neutral; }))
        return std::nullopt;
    json keyframes = json::array();
    for (const Key& k : output)
        keyframes.push_back({{"atMs", std::round(k.ms)},
                             {"zoom", k.camera.zoom},
                             {"centerX", k.camera.cx},
                             {"centerY", k.camera.cy}});
    return json{{"version", 1}, {"easing", smooth ? "smooth" : "linear"}, {"keyframes", std::move(keyframes)}};
}

bool isNeutral(const json* value, std::string_view key) {
    if (!value || value->is_null()) return true;
    if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        return s.empty() || (key == "filterId" && s == "none");
    }
    if (value->is_boolean()) return !value->get<bool>();
    if (value->is_number()) {
        const double v = value->get<double>();
        // Other numbers, 0 included, count as a change.
        return (key == "filterIntensity" && v == 100) || (key == "sourceRotation" && v == 0);
    }
    if (value->is_array()) return value->empty();
    return false;
}

}  // namespace HandEditLook
}  // namespace kestrune
