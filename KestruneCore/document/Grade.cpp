/*
 * Moves a set of optional picture settings between JSON and memory, and lays one set over another.
 * Reading goes through JSONReader::Object, writing through JSONWriter, and between the two an
 * absent knob stays absent rather than turning into a default. Comparing, merging and the
 * emptiness test go by presence first, so a knob set to 0 is not the same as one left out. The
 * knobs are spelled out by hand in each of these methods, so a new one has to be added to all of
 * them.
 */
#include "KestruneCore/document/Grade.h"

#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/Unicode.h"

namespace kestrune::edit {

using JSONReader::Object;

namespace {

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Presence already matches here, so an unset `a` means both are unset, which counts as equal.
    return !a || Unicode::canonicallyEqual(*a, *b);
}

bool sameTexts(const std::optional<std::vector<std::string>>& a,
               const std::optional<std::vector<std::string>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // Entries are compared by position: the same two colours in swapped order are different.
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (!Unicode::canonicallyEqual((*a)[i], (*b)[i])) return false;
    return true;
}

template <class T>
void takeOver(std::optional<T>& base, const std::optional<T>& over) {
    // Tests presence, not value: exposure 1.5 overlaid with a set 0 becomes 0, while an unset
    // overlay leaves 1.5.
    if (over) base = over;
}

}  // namespace

// A missing key and null both leave the knob unset. A value of the wrong type throws DocumentError
// with the path of that key, so no half-read grade gets out.
Grade Grade::read(const nlohmann::json& value, const JSONPath& path) {
    Object o(value, path);
    Grade g;
    g.exposure = o.optionalDouble("exposure");
    g.contrast = o.optionalDouble("contrast");
    g.saturation = o.optionalDouble("saturation");
    g.temperature = o.optionalDouble("temperature");
    g.tint = o.optionalDouble("tint");
    g.fade = o.optionalDouble("fade");
    g.tintColor = o.optionalString("tintColor");
    g.tintAmount = o.optionalDouble("tintAmount");
    g.duotone = o.optionalStrings("duotone");
    g.vignette = o.optionalDouble("vignette");
    g.grain = o.optionalDouble("grain");
    g.bloom = o.optionalDouble("bloom");
    g.sharpen = o.optionalDouble("sharpen");
    g.blur = o.optionalDouble("blur");
    g.halation = o.optionalDouble("halation");
    g.chroma = o.optionalDouble("chroma");
    return g;
}

// Keys go out in byte order, not in the order of the struct, because JSONWriter::key throws on a
// key that doesn't sort after the one before it. A prefix sorts first, hence tint, tintAmount,
// tintColor.
void Grade::write(JSONWriter& w) const {
    w.beginObject();
    w.optionalField("bloom", bloom);
    w.optionalField("blur", blur);
    w.optionalField("chroma", chroma);
    w.optionalField("contrast", contrast);
    w.optionalField("duotone", duotone);
    w.optionalField("exposure", exposure);
    w.optionalField("fade", fade);
    w.optionalField("grain", grain);
    w.optionalField("halation", halation);
    w.optionalField("saturation", saturation);
    w.optionalField("sharpen", sharpen);
    w.optionalField("temperature", temperature);
    w.optionalField("tint", tint);
    w.optionalField("tintAmount", tintAmount);
    w.optionalField("tintColor", tintColor);
    w.optionalField("vignette", vignette);
    w.endObject();
}

bool Grade::operator==(const Grade& o) const {
    // In the order of the knobs, stopping at the first difference. std::optional<double>'s == is the
    // plain floating-point comparison when both are set.
    return exposure == o.exposure && contrast == o.contrast && saturation == o.saturation &&
           temperature == o.temperature && tint == o.tint && fade == o.fade && sameText(tintColor, o.tintColor) &&
           tintAmount == o.tintAmount && sameTexts(duotone, o.duotone) && vignette == o.vignette &&
           grain == o.grain && bloom == o.bloom && sharpen == o.sharpen && blur == o.blur &&
           halation == o.halation && chroma == o.chroma;
}

Grade Grade::merged(const std::optional<Grade>& over) const {
    if (!over) return *this;
    return merged(*over);
}

Grade Grade::merged(const Grade& over) const {
    Grade g = *this;
    takeOver(g.exposure, over.exposure);
    takeOver(g.contrast, over.contrast);
    takeOver(g.saturation, over.saturation);
    takeOver(g.temperature, over.temperature);
    takeOver(g.tint, over.tint);
    takeOver(g.fade, over.fade);
    takeOver(g.tintColor, over.tintColor);
    takeOver(g.tintAmount, over.tintAmount);
    // The list is replaced as a whole; colours of the two grades are never mixed.
    takeOver(g.duotone, over.duotone);
    takeOver(g.vignette, over.vignette);
    takeOver(g.grain, over.grain);
    takeOver(g.bloom, over.bloom);
    takeOver(g.sharpen, over.sharpen);
    takeOver(g.blur, over.blur);
    takeOver(g.halation, over.halation);
    takeOver(g.chroma, over.chroma);
    return g;
}

bool Grade::isEmpty() const {
    return !exposure && !contrast && !saturation && !temperature && !tint && !fade && !tintColor &&
           !tintAmount && !duotone && !vignette && !grain && !bloom && !sharpen && !blur && !halation &&
           !chroma;
}

}  // namespace kestrune::edit
