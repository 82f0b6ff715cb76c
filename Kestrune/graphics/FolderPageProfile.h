#pragma once

#include <QString>

#include <memory>

class QWebEngineProfile;

namespace kestrune {

/// The web profile of a page view that shows a local folder's page (the capture benchmark's hand-made
/// page): off the record, its requests kept to files inside the folder (symbolic links followed), data: and
/// blob: (no network, no other file of the user's), and the program's page runtime put into every page as it
/// is created, as the kv scheme puts it into graphics pages, so that the page runs on the sample clock and
/// paints the capture's stamp.
class FolderPageProfile {
public:
    static std::unique_ptr<QWebEngineProfile> make(const QString& folder);
};

}  // namespace kestrune
