// The handles' setters: each checks its setting, then changes the snapshot
// that copies share. A refused setting changes nothing and, like a failed
// operation, leaves the calling thread's LastError() and InvalidArgument.
#ifndef VANTREL_CORE_CONFIGURE_H
#define VANTREL_CORE_CONFIGURE_H

#include <chrono>

#include "core/ClientState.h"

namespace vantrel {
namespace detail {

bool setCaFile(ClientState& state, const char* path);
bool setCaDirectory(ClientState& state, const char* path);
bool setClientCertificate(ClientState& state, const char* certificateFile, const char* keyFile);
bool setProxy(ClientState& state, const char* url);
bool setUserAgent(ClientState& state, const char* userAgent);
bool setRetryPolicy(ClientState& state, const RetryPolicy& policy);
void setTimeout(ClientState& state, std::chrono::milliseconds whole);
void setConnectTimeout(ClientState& state, std::chrono::milliseconds limit);
void setStallRule(ClientState& state, long bytes, std::chrono::milliseconds period);

}  // namespace detail
}  // namespace vantrel

#endif
