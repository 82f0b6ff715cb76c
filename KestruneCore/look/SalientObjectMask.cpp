#include "KestruneCore/look/SalientObjectMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrune {

namespace {

constexpr int backgroundColours = 6;
constexpr double smallestBackgroundShare = 0.1;  // of the edge samples
constexpr double centreSigma = 0.4;              // of the picture's sides
constexpr int grabCutRounds = 4;
constexpr double smallestSubject = 0.005, largestSubject = 0.95;
constexpr double smallestContrast = 12;  // mean Lab distance of the salient part from the edges' colours

/// The minimum barrier distance of every pixel to the picture's edge, summed over the Lab channels: the
/// least, over all paths to the edge, of the highest minus the lowest value along the path (three pairs of
/// raster passes). Low for the ground, which reaches an edge without crossing anything, even through a
/// gradient such as a sky.
cv::Mat barrier(const cv::Mat& lab) {
    cv::Mat total = cv::Mat::zeros(lab.size(), CV_32F);
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    const int w = lab.cols, h = lab.rows;
    for (const cv::Mat& image : channels) {
        cv::Mat d(lab.size(), CV_32F, cv::Scalar(std::numeric_limits<float>::max()));
        cv::Mat upper = image.clone(), lower = image.clone();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) d.at<float>(y, x) = 0;
        const auto relax = [&](int x, int y, int nx, int ny) {
            const float v = image.at<float>(y, x);
            const float u = std::max(upper.at<float>(ny, nx), v), l = std::min(lower.at<float>(ny, nx), v);
            if (u - l < d.at<float>(y, x)) {
                d.at<float>(y, x) = u - l;
                upper.at<float>(y, x) = u;
                lower.at<float>(y, x) = l;
            }
        };
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 1; y < h - 1; ++y)
                for (int x = 1; x < w - 1; ++x) relax(x, y, x - 1, y), relax(x, y, x, y - 1);
            for (int y = h - 2; y >= 1; --y)
                for (int x = w - 2; x >= 1; --x) relax(x, y, x + 1, y), relax(x, y, x, y + 1);
        }
        total += d;
    }
    return total;
}

/// The saliency of every pixel, scaled to 0...255: its distance in Lab to the nearest background colour of
/// the picture's edges times its barrier distance to the edges (each over its largest value), weighted
/// towards the centre and smoothed. `contrast` receives the Lab distances themselves.
cv::Mat saliency(const cv::Mat& lab, const cv::Mat& edge, cv::Mat& contrast) {
    std::vector<cv::Vec3f> samples;
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x)
            if (edge.at<std::uint8_t>(y, x)) samples.push_back(lab.at<cv::Vec3f>(y, x));
    const int k = std::min<int>(backgroundColours, static_cast<int>(samples.size()));
    cv::Mat labels, centres;
    cv::Mat data(static_cast<int>(samples.size()), 3, CV_32F, samples.data());
    cv::kmeans(data, k, labels, cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 20, 0.5), 2,
               cv::KMEANS_PP_CENTERS, centres);
    std::vector<int> counts(static_cast<std::size_t>(k), 0);
    for (int i = 0; i < labels.rows; ++i) ++counts[static_cast<std::size_t>(labels.at<int>(i))];
    std::vector<cv::Vec3f> background;
    for (int c = 0; c < k; ++c)
        if (counts[static_cast<std::size_t>(c)] >=
            smallestBackgroundShare * static_cast<double>(samples.size()))
            background.push_back(centres.at<cv::Vec3f>(c));

    cv::Mat colour(lab.size(), CV_32F);
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x) {
            const cv::Vec3f p = lab.at<cv::Vec3f>(y, x);
            float nearest = std::numeric_limits<float>::max();
            for (const auto& b : background) nearest = std::min(nearest, static_cast<float>(cv::norm(p - b)));
            colour.at<float>(y, x) = nearest;
        }
    cv::Mat barriers = barrier(lab);
    const auto normalised = [](cv::Mat& m) {
        double top = 0;
        cv::minMaxLoc(m, nullptr, &top);
        if (top > 0) m /= top;
    };
    contrast = colour.clone();
    normalised(colour);
    normalised(barriers);
    // Both cues must agree: a colour unlike the edges' (which alone takes a sky's lighter middle) that is
    // also walled off from every edge (which alone takes parts of a ground with texture).
    cv::Mat out = colour.mul(barriers);
    const double cx = (lab.cols - 1) / 2.0, cy = (lab.rows - 1) / 2.0;
    for (int y = 0; y < lab.rows; ++y)
        for (int x = 0; x < lab.cols; ++x) {
            const double dx = (x - cx) / (centreSigma * lab.cols), dy = (y - cy) / (centreSigma * lab.rows);
            out.at<float>(y, x) *= static_cast<float>(0.4 + 0.6 * std::exp(-(dx * dx + dy * dy) / 2));
        }
    cv::GaussianBlur(out, out, cv::Size(0, 0), std::max(1.0, lab.cols / 160.0));
    double top = 0;
    cv::minMaxLoc(out, nullptr, &top);
    cv::Mat scaled;
    out.convertTo(scaled, CV_8U, top > 0 ? 255.0 / top : 0.0);
    return scaled;
}

/// The largest region of `mask` with the regions at least a quarter of its size, holes filled.
cv::Mat mainRegions(const cv::Mat& mask) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < n; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    cv::Mat kept = cv::Mat::zeros(mask.size(), CV_8U);
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) * 4 >= largest) kept.setTo(255, labels == i);
    // Holes: what the outside cannot reach, flooding from a frame one pixel wide around the picture.
    cv::Mat framed;
    cv::copyMakeBorder(kept, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::floodFill(framed, cv::Point(0, 0), cv::Scalar(128));
    const cv::Mat inner = framed(cv::Rect(1, 1, kept.cols, kept.rows));
    kept.setTo(255, inner == 0);
    return kept;
}

}  // namespace

bool SalientObjectMask::hasClearGround(const Bitmap& picture) {
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    if (picture.rgba.size() != 4 * pixels) return false;
    std::size_t clear = 0;
    for (std::size_t i = 0; i < pixels; ++i) clear += picture.rgba[4 * i + 3] < 8;
    return static_cast<double>(clear) >= smallestSubject * static_cast<double>(pixels) && clear > 0;
}

std::optional<SubjectMask::Mask> SalientObjectMask::mask(const Bitmap& picture) const {
    // Clustering and GrabCut draw from the thread's generator: seeded, so that the same picture always gives
    // the same mask, and given back as it was.
    struct SeededGenerator {
        std::uint64_t saved = cv::theRNG().state;
        SeededGenerator() { cv::theRNG().state = 0x6b657374; }
        ~SeededGenerator() { cv::theRNG().state = saved; }
    } seeded;
    if (picture.empty() ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        return std::nullopt;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    if (hasClearGround(picture)) {
        Mask out{picture.width, picture.height, std::vector<std::uint8_t>(pixels)};
        std::size_t opaque = 0;
        for (std::size_t i = 0; i < pixels; ++i) opaque += (out.values[i] = picture.rgba[4 * i + 3]) >= 128;
        if (opaque < smallestSubject * static_cast<double>(pixels)) return std::nullopt;
        return out;
    }
    try {
        const cv::Mat rgba(picture.height, picture.width, CV_8UC4,
                           const_cast<std::uint8_t*>(picture.rgba.data()));
        const double k =
            std::min(1.0, static_cast<double>(workingSide) / std::max(picture.width, picture.height));
        const cv::Size size(std::max(8, static_cast<int>(std::lround(picture.width * k))),
                            std::max(8, static_cast<int>(std::lround(picture.height * k))));
        cv::Mat rgb, small;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2BGR);
        cv::resize(rgb, small, size, 0, 0, cv::INTER_AREA);
        cv::Mat lab;
        small.convertTo(lab, CV_32FC3, 1.0 / 255);
        cv::cvtColor(lab, lab, cv::COLOR_BGR2Lab);

        const int band = std::max(2, static_cast<int>(std::lround(0.03 * std::min(size.width, size.height))));
        cv::Mat edge(size, CV_8U, cv::Scalar(255));
        edge(cv::Rect(band, band, size.width - 2 * band, size.height - 2 * band)).setTo(0);

        cv::Mat contrast;
        const cv::Mat salient = saliency(lab, edge, contrast);
        cv::Mat region;
        cv::threshold(salient, region, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        const double regionShare = cv::countNonZero(region) / static_cast<double>(size.area());
        if (regionShare < smallestSubject || regionShare > largestSubject) return std::nullopt;
        if (cv::mean(contrast, region)[0] < smallestContrast) return std::nullopt;  // nothing stands out

        cv::Mat seeds(size, CV_8U, cv::Scalar(cv::GC_PR_BGD));
        seeds.setTo(cv::GC_PR_FGD, region);
        const int coreRadius = std::max(1, std::min(size.width, size.height) / 20);
        cv::Mat core;
        cv::erode(
            region, core,
            cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * coreRadius + 1, 2 * coreRadius + 1)));
        seeds.setTo(cv::GC_FGD, core);
        cv::Mat quietEdge;
        cv::bitwise_and(edge, ~region, quietEdge);
        seeds.setTo(cv::GC_BGD, quietEdge);
        if (cv::countNonZero(seeds == cv::GC_BGD) + cv::countNonZero(seeds == cv::GC_PR_BGD) == 0)
            return std::nullopt;

        cv::Mat backgroundModel, subjectModel;
        cv::grabCut(small, seeds, cv::Rect(), backgroundModel, subjectModel, grabCutRounds,
                    cv::GC_INIT_WITH_MASK);
        cv::Mat subject = (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
        cv::morphologyEx(subject, subject, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
        subject = mainRegions(subject);
        const double share = cv::countNonZero(subject) / static_cast<double>(size.area());
        if (share < smallestSubject || share > largestSubject) return std::nullopt;

        Mask out{picture.width, picture.height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(picture.width) * picture.height)};
        cv::Mat full(picture.height, picture.width, CV_8U, out.values.data());
        cv::resize(subject, full, full.size(), 0, 0, cv::INTER_LINEAR);
        return out;
    } catch (const cv::Exception& e) {
        throw PersonMaskError(std::string("subject segmentation: ") + e.what());
    }
}

}  // namespace kestrune
