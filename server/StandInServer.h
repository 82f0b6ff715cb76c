#pragma once

#include "server/FakeServer.h"
#include "server/CaptionRoutes.h"
#include "server/ConnectRoutes.h"
#include "server/EditorRoutes.h"
#include "server/GraphicsRoutes.h"
#include "server/IdentityRoutes.h"
#include "server/McpRoutes.h"
#include "server/PhoneRoutes.h"
#include "server/RelayRoutes.h"
#include "server/VideoStyleRoutes.h"

#include <QJsonArray>
#include <memory>

namespace kestrune {

/// The stand-in for the maker's server, whole: the HTTP server with its route groups (`/app-token` of
/// the fake server itself, `/phone`, `/mcp`, the relay's `v1/messages`, the identity routes, the caption
/// catalog, the connector codes, the graphics pages, the video styles, the timeline editor's build). Later route groups join the same way: a class that
/// registers its paths on `http` in its constructor.
struct StandInServer {
    explicit StandInServer(const QJsonArray& deviceTools)
        : phone(http),
          mcp(http, phone, deviceTools),
          relay(http),
          identity(http),
          captions(http),
          connect(http, identity, phone),
          graphics(http, identity),
          videoStyles(http),
          editor(http) {
        // The relay calls the Kestro tools itself, through the same route as an outside assistant's calls.
        relay.setToolRunner([this](const QString& name, const QJsonObject& input) {
            mcp.callTool(name, input, false, [](const QJsonObject&) {});
        });
    }

    FakeServer http;
    PhoneRoutes phone;
    McpRoutes mcp;
    RelayRoutes relay;
    IdentityRoutes identity;
    CaptionRoutes captions;
    ConnectRoutes connect;
    GraphicsRoutes graphics;
    VideoStyleRoutes videoStyles;
    EditorRoutes editor;
};

}  // namespace kestrune
