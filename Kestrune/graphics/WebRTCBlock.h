#pragma once

class QWebEngineProfile;

namespace kestrune {

/// Takes WebRTC away from every page of a profile: the peer connection and its companions are removed
/// from each window (frames included) before any script of the page runs, so a page can make no ICE
/// request (STUN, TURN) and no peer connection, and cannot carry what it reads (clip frames through
/// kv://frame) past the profile's request guard.
class WebRTCBlock {
public:
    static void install(QWebEngineProfile& profile);
    /// The script that removes it from one window.
    static const char* script();
};

}  // namespace kestrune
