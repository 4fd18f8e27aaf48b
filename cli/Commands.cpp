#include "Commands.h"

#include <cstring>

namespace vantrel::cli {

int reportFailure(const Invocation& call, const std::string& text) {
    call.console.err << "error: " << text << '\n';
    return kFailed;
}

int reportOperationFailure(const Invocation& call, const char* lastError,
                           vantrel::Failure failure) {
    const std::string text = *lastError != '\0' ? lastError : "the operation failed";
    reportFailure(call, text);
    // No connection could be made at all: nobody is listening at the URL.
    if (failure == vantrel::Failure::Connect || failure == vantrel::Failure::Resolve) {
        call.console.err << "error: no service answered at " << call.url << '\n';
        if (call.url == kDefaultUrl) {
            call.console.err << "hint: start the local emulator there with `vantrel-emulator`, "
                                "or give the service's URL with --url or VANTREL_URL\n";
        }
    }
    return kFailed;
}

bool fitsCapacity(const char* buffer) {
    return std::strlen(buffer) <= static_cast<std::size_t>(kTextCapacity);
}

int reportTooLong(const Invocation& call, const std::string& what) {
    return reportFailure(call, "the service sent a " + what + " longer than " +
                                   std::to_string(kTextCapacity) + " bytes");
}

}  // namespace vantrel::cli
