// The handles' setters: each checks its setting, then changes the snapshot
// that copies share. A refused setting changes nothing and, like a failed
// operation, leaves the calling thread's LastError() and InvalidArgument.
#ifndef VANTREL_CORE_CONFIGURE_H
#define VANTREL_CORE_CONFIGURE_H

#include <chrono>

#include "core/ClientState.h"

namespace vantrel {
namespace detail {

// Each text comes in either public form (a null pointer: the default); one
// that holds a NUL byte is refused.
bool setCaFile(ClientState& state, TextArgument path);
bool setCaDirectory(ClientState& state, TextArgument path);
bool setClientCertificate(ClientState& state, TextArgument certificateFile, TextArgument keyFile);
bool setProxy(ClientState& state, TextArgument url);
bool setUserAgent(ClientState& state, TextArgument userAgent);
bool setRetryPolicy(ClientState& state, const RetryPolicy& policy);
void setTimeout(ClientState& state, std::chrono::milliseconds whole);
void setConnectTimeout(ClientState& state, std::chrono::milliseconds limit);
void setStallRule(ClientState& state, long bytes, std::chrono::milliseconds period);

}  // namespace detail
}  // namespace vantrel

#endif
