#pragma once

// The app as the app benchmarks start it: on settings and folders of their own, signed in from a stored
// session, the services off.
#include "Kestrune/shell/KestruneApp.h"

namespace kestrune::bench {

inline KestruneApp::Environment signedInApp(UserDefaults& defaults, ProjectFolders& folders) {
    KestruneApp::Environment env;
    env.arguments = {"kestrune"};
    env.defaults = &defaults;
    env.folders = &folders;
    env.services = false;
    env.account.readSecret = [](const QString&) -> std::optional<QString> {
        return QStringLiteral("{\"uid\":\"u1\",\"refreshToken\":\"r\",\"email\":\"a@example.com\"}");
    };
    env.account.writeSecret = [](const QString&, const QString&) { return true; };
    env.account.removeSecret = [](const QString&) {};
    return env;
}

}  // namespace kestrune::bench
