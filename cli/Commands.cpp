/*
 * Turns a command's failures into lines on the error stream and an exit status that the command
 * can return directly. Error messages all pass through writeError(), which makes them printable. A
 * failed operation first has the proxy credentials masked in its text, and may then gain a hint
 * about what to change.
 */
#include "Commands.h"

#include <cstring>

#include "Text.h"

namespace vantrel::cli {

void writeError(std::ostream& err, std::string_view text) {
    err << "error: " << printable(text) << '\n';
}

int reportFailure(const Invocation& call, const std::string& text) {
    writeError(call.console.err, text);
    return kFailed;
}

int reportOperationFailure(const Invocation& call, const char* lastError,
                           vantrel::Failure failure) {
    // lastError is dereferenced here, so it must not be null. An empty one gets a stock text, so
    // that the error line still says something.
    const std::string text = *lastError != '\0'
                                 ? withoutProxyCredentials(lastError, call.connection)
                                 : "the operation failed";
    reportFailure(call, text);
    writeConnectionHint(call.console.err, failure);
    // No connection could be made at all: nobody is listening at the URL, or
    // at the proxy's when there is one.
    if (proxyDidNotAnswer(call.connection, failure)) {
        writeError(call.console.err, proxyDidNotAnswerText(call.connection));
    } else if (failure == vantrel::Failure::Connect || failure == vantrel::Failure::Resolve) {
        writeError(call.console.err, "no service answered at " + call.url);
        if (call.url == kDefaultUrl) {
            call.console.err << "hint: start the local emulator there with `vantrel-emulator`, "
                                "or give the service's URL with --url or VANTREL_URL\n";
        }
    }
    return kFailed;
}

bool fitsCapacity(const char* buffer) {
    const std::size_t length = std::strlen(buffer);
    if (length >= static_cast<std::size_t>(kBufferCapacity)) {
        return false;  // cut
    }
    // Counted after decoding: 1024 six-byte escapes (6144 bytes) pass, while 1025 plain letters do
    // not.
    return characterCount(vantrel::decodedText(buffer)) <= static_cast<std::size_t>(kTextCapacity);
}

int reportTooLong(const Invocation& call, const std::string& what) {
    return reportFailure(call, "the service sent a " + what + " longer than " +
                                   std::to_string(kTextCapacity) + " characters");
}

}  // namespace vantrel::cli
