#pragma once

#include <QString>

namespace kestrune::MyStyleCount {

/// How many samples make a good read.
QString advice();
/// "<n> video(s). " and the advice: "1 video. 5 is enough to start. …", "0 videos. …".
QString advice(long long count);
/// Five samples or more.
inline bool isEnough(long long count) {
    return count >= 5;
}

}  // namespace kestrune::MyStyleCount
