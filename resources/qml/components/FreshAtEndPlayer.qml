// A media player of `movie` that loads it afresh once it has played to its end, ready at its start. At its
// end Qt's FFmpeg player has drained its decoders, and pausing or playing it again then flushes them on the
// window's thread while its decoding thread may hold them, which can hang the window for good.
import QtQuick
import QtMultimedia

MediaPlayer {
    id: player
    property url movie
    source: movie
    onMediaStatusChanged: if (mediaStatus === MediaPlayer.EndOfMedia) Qt.callLater(reloadAtEnd)

    function reloadAtEnd() {
        if (mediaStatus !== MediaPlayer.EndOfMedia) return
        source = ""
        source = Qt.binding(() => player.movie)
    }
}
