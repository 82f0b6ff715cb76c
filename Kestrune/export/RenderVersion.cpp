/*
 * Converts rendered versions between their JSON form and RenderVersion values. parseList parses
 * the text and hands each array element to read, which throws on a bad entry; parseList catches
 * that and marks the list as damaged. In the other direction listText runs write for each version
 * inside one array. A field added to the type has to be handled in both read and write, or it is
 * lost the next time a list is read and written back.
 */
#include "Kestrune/export/RenderVersion.h"

#include <nlohmann/json.hpp>

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

RenderVersion RenderVersion::read(const nlohmann::json& value, const JSONPath& path) {
    JSONReader::Object o(value, path);
    RenderVersion v;
    v.file = qs(o.requiredString("file"));
    // The name is checked while decoding, so an entry pointing outside the folder never becomes a
    // version.
    if (!isMovieName(v.file))
        throw DocumentError(o.path().member("file").text(), "not the name of a movie in the renders folder");
    v.created = ProjectStore::decoder.date(o.require("created"), o.path().member("created"));
    v.seconds = o.requiredDouble("seconds");
    v.withGraphics = o.requiredBool("withGraphics");
    v.editHash = qs(o.requiredString("editHash"));
    if (auto q = o.optionalString("quality")) v.quality = qs(*q);
    if (auto l = o.optionalString("label")) v.label = qs(*l);
    v.number = o.optionalInteger("number");
    // A number out of range is dropped without failing the entry, unlike a bad file name, because
    // the movie can still be listed without it.
    if (v.number && (*v.number < 1 || *v.number > maxNumber)) v.number.reset();
    if (auto s = o.optionalString("summary")) v.summary = qs(*s);
    return v;
}

bool RenderVersion::isMovieName(const QString& name) {
    // The length test turns away a bare ".mp4", which has no name before its ending. The ending
    // may be in any case, so "a.MP4" passes.
    return FileOps::isPlainName(name) && name.size() > 4 && name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive);
}

void RenderVersion::write(JSONWriter& w) const {
    w.beginObject();
    // The fields are written in alphabetical order by hand, which is what keeps the keys sorted. A
    // new field belongs at its place in that order.
    w.field("created", ProjectStore::encoder.date(created));
    w.field("editHash", editHash.toStdString());
    w.field("file", file.toStdString());
    if (label) w.field("label", label->toStdString());
    if (number) w.field("number", *number);
    if (quality) w.field("quality", quality->toStdString());
    w.field("seconds", seconds);
    if (summary) w.field("summary", summary->toStdString());
    w.field("withGraphics", withGraphics);
    w.endObject();
}

RenderVersion::List RenderVersion::parseList(std::string_view text) {
    List list;
    nlohmann::json value;
    try {
        value = JSONReader::parse(text);
    } catch (const std::exception&) {
        list.damaged = true;
        return list;
    }
    if (!value.is_array()) {
        list.damaged = true;
        return list;
    }
    const JSONPath root;
    for (std::size_t i = 0; i < value.size(); ++i) {
        try {
            // The version is appended only after read returns, so a half-decoded entry never gets
            // in. Of three entries with a bad second one, the first and third remain, in their
            // order, and damaged is set.
            list.versions.push_back(read(value[i], root.element(i)));
        } catch (const std::exception&) {
            list.damaged = true;
        }
    }
    return list;
}

std::string RenderVersion::listText(const std::vector<RenderVersion>& versions) {
    JSONWriter w;
    w.beginArray();
    for (const RenderVersion& v : versions) v.write(w);
    w.endArray();
    return w.take();
}

}  // namespace kestrune
