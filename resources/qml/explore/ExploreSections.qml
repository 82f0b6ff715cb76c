// The section chips of Explore and the gallery of the chosen section. Each section's gallery is built
// anew when its chip is chosen, so it starts from its own state at rest.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: explore

    // The galleries on show, in the order of the chips. A gallery joins Explore with one line here; one with
    // a `maximumWidth` is no wider than that.
    readonly property var sections: [
        { section: "styles", title: "Video styles", gallery: Qt.resolvedUrl("../catalogs/VideoStylesGallery.qml") },
        { section: "captions", title: "Caption styles", gallery: Qt.resolvedUrl("../catalogs/CaptionStylesGallery.qml") },
        { section: "graphics", title: "Graphics", gallery: Qt.resolvedUrl("../catalogs/GraphicsGallery.qml") },
        { section: "skills", title: "Skills", gallery: Qt.resolvedUrl("../catalogs/SkillsGallery.qml") },
        { section: "sounds", title: "Sounds", gallery: Qt.resolvedUrl("../catalogs/SoundsGallery.qml"), maximumWidth: 620 },
        { section: "myStyle", title: "My Style", gallery: Qt.resolvedUrl("../mystyle/MyStylePage.qml") },
    ]
    property string section: sections.length > 0 ? sections[0].section : ""
    readonly property var current: sections.find(s => s.section === section)

    objectName: "exploreSections"
    spacing: 16

    ExploreChips {
        objectName: "exploreSectionChips"
        Layout.fillWidth: true
        Layout.leftMargin: -16
        Layout.rightMargin: -16
        spacing: 8
        prefix: "exploreSection"
        options: explore.sections.map(s => s.title)
        selected: explore.current ? [explore.current.title] : []
        onTapped: (title) => {
            const chosen = explore.sections.find(s => s.title === title)
            if (chosen) explore.section = chosen.section
        }
    }
    Loader {
        id: gallery
        objectName: "exploreGallery"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // A narrow gallery (the sounds' list) keeps to the leading edge, however wide the page.
        Layout.maximumWidth: explore.current && explore.current.maximumWidth ? explore.current.maximumWidth : Number.POSITIVE_INFINITY
        source: explore.current ? explore.current.gallery : ""
        onLoaded: {
            if (item.videos !== undefined) item.videos = Qt.binding(() => ExploreVideos.videos)
        }
    }
    Connections {
        target: gallery.item
        ignoreUnknownSignals: true
        function onApplied(styleId, projectName) { App.applyCaptions(styleId, projectName) }
        function onAppliedStyle(styleId, projectName) { App.applyVideoStyle(styleId, projectName) }
    }
}
