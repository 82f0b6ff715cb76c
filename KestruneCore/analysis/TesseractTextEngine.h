#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KestruneCore/analysis/TextEngine.h"

namespace kestrune {

/// Text recognition with Tesseract's LSTM recogniser and its English data, with the dictionaries off so
/// that words are read as they stand (signs, codes, names) rather than corrected towards English words.
/// The page is segmented automatically; each text line becomes one Line whose confidence is Tesseract's
/// line confidence ÷ 100 and whose glyphs are the line's symbols with their boxes, a boxless space between
/// two words. The recogniser is loaded on construction and kept for the object's life; calls are
/// serialised, so one object may be shared between threads.
///
/// Tesseract's segmentation loses small type (words under about 20 pixels high): a picture on which the
/// first reading finds no words, or words whose median height is under 20 pixels, is read again scaled up
/// twice (bicubic; only while the scaled picture stays within 4096 pixels a side), and the reading with the
/// greater sum of line confidence × words in the line is kept (the first on a tie). Boxes are always in
/// pixels of the picture given.
class TesseractTextEngine : public TextEngine {
public:
    /// Loads the language `language` ("eng") from Tesseract's installed data. Throws TextEngineError
    /// when it cannot be loaded.
    /// `upscaleSmallText` false reads every picture once, as it stands.
    explicit TesseractTextEngine(const std::string& language = "eng", bool upscaleSmallText = true);
    ~TesseractTextEngine() override;
    TesseractTextEngine(const TesseractTextEngine&) = delete;
    TesseractTextEngine& operator=(const TesseractTextEngine&) = delete;

    std::vector<Line> lines(const Bitmap& upright) override;

private:
    struct API;
    /// One reading of a grey picture, boxes divided by `scale`.
    std::vector<Line> read(const std::vector<std::uint8_t>& grey, int width, int height, int scale);

    bool upscaleSmallText_ = true;
    std::mutex mutex_;
    std::unique_ptr<API> api_;
};

}  // namespace kestrune
