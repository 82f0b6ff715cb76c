/*
 * Builds the advice on how many samples to add, with "video" for a count of 1 and "videos"
 * otherwise.
 */
#include "Kestrune/mystyle/MyStyleCount.h"

namespace kestrune::MyStyleCount {

QString advice() {
    return QStringLiteral("5 is enough to start. 10 is a better read. 15–20 is the expert read.");
}

QString advice(long long count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" video. ") : QStringLiteral(" videos. ")) +
           advice();
}

}  // namespace kestrune::MyStyleCount
