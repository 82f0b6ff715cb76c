// The agent's fixed tables: the tools it declares to the model and the labels of running tools.

#include "Kestrune/agent/ClaudeAgent.h"

#include <QHash>

namespace kestrune {

namespace {

// The smallest schema for one value, {"type": type}. It is returned by value so that a caller can
// add limits to its own copy, as tools() does with the items of an array or the enum of a string.
QJsonObject typed(const char* type) {
    return QJsonObject{{"type", QLatin1String(type)}};
}

// Builds one entry of the tool table: name, description and an input schema that is an object with
// the given properties. Each name in `required` has to match a key of `properties` exactly, since
// nothing here compares the two lists.
QJsonObject tool(const char* name, const char* description, const QJsonObject& properties,
                 const QStringList& required = {}) {
    QJsonObject schema{{"type", "object"}, {"properties", properties}};
    // The key is left out altogether when no property is required, as for render_preview and
    // export, whose calls may come with an empty input.
    if (!required.isEmpty()) schema.insert("required", QJsonArray::fromStringList(required));
    // The name is read as Latin-1 and so has to stay plain ASCII; the description is decoded as
    // UTF-8 and may hold other characters.
    return QJsonObject{{"name", QLatin1String(name)},
                       {"description", QString::fromUtf8(description)},
                       {"input_schema", schema}};
}

}  // namespace

// The table is built on the first call and shared by reference from then on. It therefore cannot
// depend on the project, the settings or anything else that changes while the program runs.
const QJsonArray& ClaudeAgent::tools() {
    static const QJsonArray table = [] {
        QJsonObject times = typed("array");
        times.insert("items", typed("number"));
        // One get_frames call may ask for one to eight times: an empty list and a list of nine
        // both fall outside the schema.
        times.insert("minItems", 1);
        times.insert("maxItems", 8);
        // Offers best_frame a closed choice of three words. The property stays optional, because
        // only clip, a and b are listed as required there.
        QJsonObject purpose = typed("string");
        purpose.insert("enum", QJsonArray{"sharp", "text", "face"});
        // `project` is a property of each tool here but required by none, so a call may leave it
        // out. The limits on `size` stand only in the description's words; its schema says just
        // that it is a number.
        return QJsonArray{
            tool("get_frames",
                 "Small JPEG frames from a clip at the given source times, so you can see the footage "
                 "(orientation already corrected); for a photo, the photo itself. size = long edge in px "
                 "(default 512, max 1024).",
                 {{"clip", typed("string")},
                  {"times", times},
                  {"size", typed("number")},
                  {"project", typed("string")}},
                 {"clip", "times"}),
            tool("render_preview",
                 "Render part of the current edit on the phone and return frames from it (timeline "
                 "seconds). Use after set_edit / set_graphics to check the result.",
                 {{"from", typed("number")},
                  {"to", typed("number")},
                  {"frames", typed("number")},
                  {"project", typed("string")}}),
            tool("contact_sheet",
                 "One image: a grid of small frames across a clip (every `every` seconds between from and "
                 "to), each stamped with its time.",
                 {{"clip", typed("string")},
                  {"every", typed("number")},
                  {"from", typed("number")},
                  {"to", typed("number")},
                  {"project", typed("string")}},
                 {"clip"}),
            tool("best_frame",
                 "The best frame between a and b for a freeze (sharp, text or face), with a picture and the "
                 "words read on it and their boxes.",
                 {{"clip", typed("string")},
                  {"a", typed("number")},
                  {"b", typed("number")},
                  {"for", purpose},
                  {"project", typed("string")}},
                 {"clip", "a", "b"}),
            tool("export",
                 "Render the final video on the phone and save it to Photos. Only when the user asks to "
                 "export or save.",
                 {{"project", typed("string")}}),
        };
    }();
    return table;
}

// The word that ends the render_preview label: "Rendering a preview on your computer".
QString ClaudeAgent::deviceWord() {
    return QStringLiteral("computer");
}

// Chooses the label in three steps: first the tools whose wording depends on the input or on
// deviceWord(), then the fixed table, and last a label made from the tool's name. A tool that
// nobody has listed thus still shows something readable.
QString ClaudeAgent::activityLabel(const QString& name, const QJsonObject& input) {
    // Filled once, on the first call. Only labels that are the same for every call belong here;
    // one that names a clip has to be built below.
    static const QHash<QString, QString> fixed = [] {
        QHash<QString, QString> labels;
        // Gives several tool names the same label. A name put twice keeps the later label, because
        // insert replaces the earlier one.
        auto put = [&labels](std::initializer_list<const char*> names, const char* label) {
            for (const char* n : names) labels.insert(QLatin1String(n), QString::fromUtf8(label));
        };
        put({"get_editing_rules", "get_style"}, "Reading your editing style");
        put({"list_clips", "list_projects", "list_media", "get_project"}, "Looking through your clips");
        put({"find_moments"}, "Finding the right shots");
        put({"find_takes"}, "Picking your best takes");
        put({"find_stumbles"}, "Finding stumbles to cut");
        put({"listen"}, "Listening to the cuts");
        put({"best_frame"}, "Picking a sharp frame");
        put({"lint_edit"}, "Checking the edit");
        put({"patch_edit"}, "Adjusting the edit");
        put({"render_versions"}, "Rendering options to choose from");
        put({"list_versions", "get_version"}, "Looking at your versions");
        put({"compare_versions"}, "Comparing versions");
        put({"restore_version"}, "Bringing back an earlier version");
        put({"import_asset"}, "Adding a picture");
        put({"request_recording"}, "Asking you to record");
        put({"set_brief", "get_guide", "update_style", "set_plan"}, "Getting ready");
        put({"ask_questions"}, "A few questions first");
        put({"set_beat_plan"}, "Writing the plan");
        put({"get_beat_plan"}, "Reading your plan");
        put({"approve_beat_plan"}, "Approving the plan");
        put({"find_pauses"}, "Finding clean cut points");
        put({"transcribe_range"}, "Checking a cut for clipped words");
        put({"find_beats"}, "Finding the beat");
        put({"face_track"}, "Framing 9:16 on your face");
        put({"read_text"}, "Reading the labels");
        put({"get_graphics_guide"}, "Reading the graphics guide");
        put({"set_edit", "get_edit"}, "Building the edit");
        put({"set_graphics"}, "Adding text, freezes and highlights");
        put({"export"}, "Exporting to your Videos folder");
        return labels;
    }();
    // A clip that is missing or is not a string selects the general wording. With the clip
    // "beach", contact_sheet gives "Skimming beach"; without one, "Skimming your footage".
    const QJsonValue clipValue = input.value(QStringLiteral("clip"));
    const bool hasClip = clipValue.isString();
    const QString clip = clipValue.toString();

    if (name == QLatin1String("contact_sheet"))
        return hasClip ? QStringLiteral("Skimming ") + clip : QStringLiteral("Skimming your footage");
    if (name == QLatin1String("get_transcript"))
        return hasClip ? QStringLiteral("Reading what you say in ") + clip
                       : QStringLiteral("Reading your transcripts");
    if (name == QLatin1String("get_frames"))
        return hasClip ? QStringLiteral("Looking at ") + clip : QStringLiteral("Looking at your footage");
    if (name == QLatin1String("render_preview"))
        return QStringLiteral("Rendering a preview on your ") + deviceWord();
    if (const auto label = fixed.constFind(name); label != fixed.constEnd()) return *label;

    // The fallback turns the name into words: "trim_clip" becomes "Trim Clip", and "read_URL"
    // becomes "Read Url", as the rest of each word is lowered.
    QStringList words = name.split(QLatin1Char('_'));
    for (QString& word : words) {
        // Two underscores in a row, or one at either end, leave an empty part, which has no first
        // letter to raise.
        if (word.isEmpty()) continue;
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace kestrune
