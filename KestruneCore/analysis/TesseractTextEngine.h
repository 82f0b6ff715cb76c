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
class TesseractTextEngine : public TextEngine {
public:
    /// Loads the language `language` ("eng") from Tesseract's installed data. Throws TextEngineError
    /// when it cannot be loaded.
    explicit TesseractTextEngine(const std::string& language = "eng");
    ~TesseractTextEngine() override;
    TesseractTextEngine(const TesseractTextEngine&) = delete;
    TesseractTextEngine& operator=(const TesseractTextEngine&) = delete;

    std::vector<Line> lines(const Bitmap& upright) override;

private:
    struct API;

    std::mutex mutex_;
    std::unique_ptr<API> api_;
};

}  // namespace kestrune
