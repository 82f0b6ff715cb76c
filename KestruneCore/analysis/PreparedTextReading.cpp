#include "KestruneCore/analysis/PreparedTextReading.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KestruneCore/analysis/SmallTextReading.h"

namespace kestrune {

namespace {

/// The smallest box around a line's characters; none without boxes.
std::optional<TextEngine::Box> extent(const TextEngine::Line& line) {
    std::optional<TextEngine::Box> box;
    if (!line.reading) return box;
    for (const auto& g : line.reading->glyphs) {
        if (!g.box) continue;
        if (!box) {
            box = *g.box;
            continue;
        }
        box->left = std::min(box->left, g.box->left);
        box->top = std::min(box->top, g.box->top);
        box->right = std::max(box->right, g.box->right);
        box->bottom = std::max(box->bottom, g.box->bottom);
    }
    return box;
}

/// Whether two line boxes cover the same text: their intersection holds at least a third of the smaller.
bool overlapping(const TextEngine::Box& a, const TextEngine::Box& b) {
    const long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return false;
    const long areaA = long(a.right - a.left) * (a.bottom - a.top);
    const long areaB = long(b.right - b.left) * (b.bottom - b.top);
    return 3 * w * h >= std::min(areaA, areaB);
}

/// Whether a line of a prepared reading may stand for text: read with a confidence of at least
/// `minimumConfidence`, with a run of three letters or digits. The strokes of a prepared picture also keep
/// the thin bright and dark details of the photo, which read as short runs of odd characters.
bool trusted(const TextEngine::Line& line) {
    if (!line.reading || line.reading->confidence < PreparedTextReading::minimumConfidence) return false;
    int run = 0;
    for (const auto& g : line.reading->glyphs) {
        const bool letter = g.box && g.text.size() == 1 && std::isalnum(static_cast<unsigned char>(g.text[0]));
        const bool other = g.box && g.text.size() > 1;  // a letter outside ASCII
        run = letter || other ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

/// Otsu's threshold of the levels from `from` to 255 of a histogram: the level that best splits them in
/// two classes (the first best on a tie); `from` when fewer than two levels are filled.
int otsu(const std::array<double, 256>& histogram, int from) {
    double count = 0, sum = 0;
    for (int v = from; v < 256; ++v) {
        count += histogram[std::size_t(v)];
        sum += v * histogram[std::size_t(v)];
    }
    double below = 0, belowSum = 0, best = -1;
    int level = from;
    for (int v = from; v < 255; ++v) {
        below += histogram[std::size_t(v)];
        belowSum += v * histogram[std::size_t(v)];
        const double above = count - below;
        if (below <= 0 || above <= 0) continue;
        const double meanBelow = belowSum / below, meanAbove = (sum - belowSum) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            level = v;
        }
    }
    return level;
}

/// The threshold of a raised picture: Otsu's threshold splits the flat picture from everything raised,
/// and a second one splits what is raised into the photo's details and the strokes raised most.
double upperThreshold(const cv::Mat& raised) {
    std::array<double, 256> histogram{};
    for (int y = 0; y < raised.rows; ++y) {
        const std::uint8_t* row = raised.ptr<std::uint8_t>(y);
        for (int x = 0; x < raised.cols; ++x) ++histogram[row[x]];
    }
    return otsu(histogram, otsu(histogram, 0) + 1);
}

Bitmap blackOnWhite(const cv::Mat& strokes) {
    Bitmap out(strokes.cols, strokes.rows);
    for (int y = 0; y < strokes.rows; ++y) {
        const std::uint8_t* row = strokes.ptr<std::uint8_t>(y);
        std::uint8_t* q = out.pixel(0, y);
        for (int x = 0; x < strokes.cols; ++x, q += 4) {
            const std::uint8_t v = row[x] ? 0 : 255;
            q[0] = q[1] = q[2] = v;
            q[3] = 255;
        }
    }
    return out;
}

}  // namespace

std::vector<Bitmap> PreparedTextReading::prepared(const Bitmap& upright) {
    std::vector<Bitmap> out;
    if (upright.width < minimumSide || upright.height < minimumSide ||
        upright.rgba.size() < static_cast<std::size_t>(upright.width) * upright.height * 4)
        return out;
    try {
        const cv::Mat source(upright.height, upright.width, CV_8UC4, const_cast<std::uint8_t*>(upright.rgba.data()));
        cv::Mat grey;
        cv::cvtColor(source, grey, cv::COLOR_RGBA2GRAY);
        // Wider than the strokes of the type worth preparing, narrower than most of the picture's shapes.
        const int side = std::max(9, std::min(upright.width, upright.height) / 60) | 1;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
        for (const int operation : {cv::MORPH_TOPHAT, cv::MORPH_BLACKHAT}) {
            cv::Mat raised, strokes;
            cv::morphologyEx(grey, raised, operation, kernel);
            cv::threshold(raised, strokes, upperThreshold(raised), 255, cv::THRESH_BINARY);
            out.push_back(blackOnWhite(strokes));
        }
    } catch (const cv::Exception&) {
        out.clear();
    }
    return out;
}

std::vector<TextEngine::Line> PreparedTextReading::merged(const std::vector<std::vector<TextEngine::Line>>& readings) {
    struct Candidate {
        std::size_t reading;
        const TextEngine::Line* line;
        TextEngine::Box box;
        double worth;
    };
    std::vector<Candidate> candidates;
    for (std::size_t r = 0; r < readings.size(); ++r)
        for (const auto& line : readings[r]) {
            const auto box = extent(line);
            if (!box) continue;
            if (r > 0 && !trusted(line)) continue;
            candidates.push_back({r, &line, *box, SmallTextReading::worth({line})});
        }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.worth > b.worth; });
    std::vector<const Candidate*> kept;
    bool othersKept = false;
    for (const Candidate& c : candidates) {
        if (!(c.worth > 0)) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const Candidate* k) { return overlapping(k->box, c.box); }))
            continue;
        kept.push_back(&c);
        othersKept = othersKept || c.reading != 0;
    }
    if (!othersKept) return readings.empty() ? std::vector<TextEngine::Line>{} : readings.front();
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate* a, const Candidate* b) {
        if (a->box.top != b->box.top) return a->box.top < b->box.top;
        return a->box.left < b->box.left;
    });
    std::vector<TextEngine::Line> out;
    out.reserve(kept.size());
    for (const Candidate* c : kept) out.push_back(*c->line);
    return out;
}

std::vector<TextEngine::Line> PreparedTextReading::lines(TextEngine& engine, const Bitmap& upright) {
    std::vector<std::vector<TextEngine::Line>> readings;
    readings.push_back(SmallTextReading::lines(engine, upright));
    for (const Bitmap& picture : prepared(upright)) readings.push_back(SmallTextReading::lines(engine, picture));
    return merged(readings);
}

}  // namespace kestrune
