// The headers nearly every Qt library of the program reads, compiled once for all of them (a precompiled header):
// Qt Core, the network classes, QCoro's tasks, nlohmann's JSON and the standard library. Only headers that look
// at no QT_*_LIB macro belong here: the libraries use different Qt modules, and a precompiled header is used only
// where the macros it was made with are the same. Every file still includes what it uses: the builds that do not
// precompile (release, fuzz) read these headers only where they are included.
#include "CoreLibraryHeaders.h"

#include <QtCore/QtCore>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <QCoroFuture>
#include <QCoroNetwork>
#include <QCoroTask>
