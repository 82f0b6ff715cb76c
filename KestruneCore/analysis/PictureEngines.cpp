/*
 * Makes the text engine and face detector a caller asks for, leaving null the pointer of one not
 * wanted.
 */
#include "KestruneCore/analysis/PictureEngines.h"

#include "KestruneCore/analysis/TesseractTextEngine.h"

namespace kestrune {

PictureEngines PictureEngines::standard(bool withText, bool withFaces) {
    PictureEngines engines;
    if (withText) engines.text = std::make_shared<TesseractTextEngine>();
    if (withFaces) engines.faces = FaceDetector::standard();
    return engines;
}

}  // namespace kestrune
