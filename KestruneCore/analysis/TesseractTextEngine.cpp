/*
 * Turns a picture into lines of recognised symbols. The RGBA pixels are first flattened to one
 * grey byte each, then, under the object's lock, handed to the one Tesseract instance that the
 * constructor loaded. The result iterator is walked as three nested loops (lines, words, symbols)
 * to build the returned structure. The instance is cleared after each recognition, so the loaded
 * language data serves the next call.
 */
#include "KestruneCore/analysis/TesseractTextEngine.h"

#include <algorithm>
#include <cstdint>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace kestrune {

struct TesseractTextEngine::API {
    tesseract::TessBaseAPI tess;
};

namespace {

/// Text that Tesseract hands out, freed when done.
std::string takeText(char* text) {
    if (!text) return {};
    std::string out(text);
    delete[] text;
    return out;
}

}  // namespace

// The settings go in through Init because the dictionaries are loaded there; switching them off
// afterwards would come too late. names and values pair up by index. If this throws, the
// destructor does not run, but api_ still frees the instance.
TesseractTextEngine::TesseractTextEngine(const std::string& language) : api_(std::make_unique<API>()) {
    // Dictionaries off: words are read as they stand, not corrected towards English words.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
    std::vector<std::string> values = {"0", "0", "/dev/null"};
    if (api_->tess.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                        false) != 0)
        throw TextEngineError("Tesseract cannot load its language data for \"" + language + "\"");
    api_->tess.SetPageSegMode(tesseract::PSM_AUTO);
}

// Defined here, where API is a complete type, because the unique_ptr must be able to delete it.
TesseractTextEngine::~TesseractTextEngine() { api_->tess.End(); }

std::vector<TextEngine::Line> TesseractTextEngine::lines(const Bitmap& upright) {
    // The cast widens the product before it is multiplied, so a large picture does not overflow
    // int. A buffer shorter than four bytes per pixel counts as no picture.
    if (upright.empty() || upright.rgba.size() < static_cast<std::size_t>(upright.width) * upright.height * 4)
        return {};
    // Grey over white: transparent parts read as paper.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(upright.width) * upright.height);
    for (int y = 0; y < upright.height; ++y) {
        for (int x = 0; x < upright.width; ++x) {
            const std::uint8_t* p = upright.pixel(x, y);
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double a = p[3] / 255.0;
            // Blends with white by alpha, and 0.5 rounds to the nearest level: black at alpha 128
            // gives 0 + 127 + 0.5, stored as 127.
            grey[static_cast<std::size_t>(y) * upright.width + x] =
                static_cast<std::uint8_t>(luma * a + 255.0 * (1 - a) + 0.5);
        }
    }

    // Taken only now, since the grey conversion touches nothing shared. Being declared before
    // serial, the lock is released after the OpenMP setting is restored.
    std::lock_guard lock(mutex_);
    // Tesseract's OpenMP teams spin against each other and against the program's own threads on a busy
    // machine (a picture then takes seconds instead of milliseconds): its parallel regions run on the
    // calling thread alone, for this call.
    struct SerialRegions {
        int before = omp_get_max_active_levels();
        SerialRegions() { omp_set_max_active_levels(0); }
        ~SerialRegions() { omp_set_max_active_levels(before); }
    } serial;
    tesseract::TessBaseAPI& tess = api_->tess;
    tess.SetImage(grey.data(), upright.width, upright.height, 1, upright.width);
    // Has to follow SetImage, as it applies to the picture already set.
    tess.SetSourceResolution(70);
    if (tess.Recognize(nullptr) != 0) {
        tess.Clear();
        throw TextEngineError("Tesseract could not read the picture");
    }

    std::vector<Line> found;
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        it->Begin();
        do {
            Line line;
            // A line without words is still added below, with its reading left unset.
            if (!it->Empty(tesseract::RIL_WORD)) {
                Reading reading;
                reading.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                bool firstWord = true;
                do {
                    if (!firstWord) reading.glyphs.push_back(Glyph{" ", std::nullopt});
                    firstWord = false;
                    // The end of the word is tested before Next, which would otherwise step on
                    // into the following word or line.
                    do {
                        Glyph glyph;
                        glyph.text = takeText(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                        int left = 0, top = 0, right = 0, bottom = 0;
                        if (it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom) &&
                            right > left && bottom > top)
                            glyph.box = Box{left, top, right, bottom};
                        if (!glyph.text.empty()) reading.glyphs.push_back(std::move(glyph));
                    } while (!it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
                             it->Next(tesseract::RIL_SYMBOL));
                } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                         it->Next(tesseract::RIL_WORD));
                line.reading = std::move(reading);
            }
            found.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    // The iterator refers to results that Clear frees, so it goes first.
    it.reset();
    tess.Clear();
    return found;
}

}  // namespace kestrune
