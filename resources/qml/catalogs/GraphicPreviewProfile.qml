// The profile of graphics previews: off the record, its cache in memory, no cookies kept.
import QtWebEngine

WebEngineProfile {
    offTheRecord: true
    httpCacheType: WebEngineProfile.MemoryHttpCache
    persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
}
