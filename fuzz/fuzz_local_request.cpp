// The local endpoint's request heads from arbitrary bytes: reading never crashes or hangs, a head that is
// read has a bounded body length, and a request that passes the checks is to /mcp on this computer with the
// key, so nothing else is ever relayed. The same bytes as the server's answer, whole and in two pieces: the
// reader never crashes, never gives more body than it was given, and both ways agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestruneCore/link/LocalRequest.h"
#include "KestruneCore/link/ResponseReader.h"

namespace {

void readAnswer(std::string_view bytes) {
    kestrune::ResponseReader whole;
    std::string wholeBody;
    whole.feed(bytes, wholeBody);
    whole.close();
    kestrune::ResponseReader split;
    std::string splitBody;
    const std::size_t half = bytes.size() / 2;
    split.feed(bytes.substr(0, half), splitBody);
    split.feed(bytes.substr(half), splitBody);
    split.close();
    if (wholeBody.size() > bytes.size() || whole.state() != split.state()) std::abort();
    if (whole.state() == kestrune::ResponseReader::State::done && wholeBody != splitBody) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readAnswer(bytes);
    const kestrune::LocalRequest::Head head = kestrune::LocalRequest::readHead(bytes);
    if (head.status != kestrune::LocalRequest::HeadStatus::ready) return 0;
    const kestrune::LocalRequest& request = *head.request;
    if (head.bodyStart > size || request.contentLength < 0 ||
        request.contentLength > kestrune::LocalRequest::largestBody)
        std::abort();
    const std::string key = "kvml_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
    if (request.check(key, 47321)) return 0;
    const std::string host = request.header("host");
    if (host != "127.0.0.1" && host != "localhost" && host != "127.0.0.1:47321" && host != "localhost:47321")
        std::abort();
    if (request.target.substr(0, request.target.find('?')) != "/mcp") std::abort();
    if (request.header("authorization") != "Bearer " + key) std::abort();
    return 0;
}
