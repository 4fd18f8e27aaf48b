/// @file
/// vantrel::Failure: what kind of failure the last operation of a handle had.
#ifndef VANTREL_REST_API_CLIENT_FAILURE_H
#define VANTREL_REST_API_CLIENT_FAILURE_H

// X11 defines None and Status as macros; they would break this header for
// a caller that includes X11's headers first. A caller with those macros in
// scope writes the two kinds after an #undef, or includes this header first.
#pragma push_macro("None")
#pragma push_macro("Status")
#undef None
#undef Status

namespace vantrel {

/// The kind of the last failure of a handle, as LastFailure() gives it: what
/// an application branches on (log in again, try again later, report a bug),
/// while LastError() stays the text for people.
///
/// Each kind is decided from a typed fact where the failure is detected (the
/// transport's result code, the status, a missing member), never from a text.
enum class Failure {
    None,             ///< The last operation succeeded, or none has run yet.
    InvalidArgument,  ///< Refused before sending: a null pointer, a negative capacity, CR, LF or
                      ///< NUL in a token, a token longer than 8192 bytes.
    Resolve,          ///< The host name could not be resolved.
    Connect,          ///< No connection could be made (refused, unreachable).
    Tls,              ///< The TLS handshake or the certificate check failed, or the server
                      ///< refused the connection with a TLS alert (a missing client certificate).
    Timeout,          ///< The exchange passed its time limit (see SetTimeout()).
    Transport,        ///< The connection failed in another way: closed, reset, a malformed or
                      ///< incomplete answer, an unasked 101.
    BodyTooLarge,     ///< The answer's body passed the library's bound.
    Status,           ///< The service answered with a status other than 200: see LastStatusCode().
    MissingMember,    ///< The answer lacks a member the operation needs ("Incoming JSON parsing
                      ///< failed"), or is not of the shape it needs.
    Refused,          ///< SetNewPassword(): the service answered "ok": false (LastError() stays
                      ///< empty).
    MalformedAnswer,  ///< The operation threw the JSON library's exception: the body is not JSON,
                      ///< or a member has the wrong type or range. An asynchronous call gives it as
                      ///< its result's failure, with a text naming the member, and throws nothing.
    Cancelled,        ///< An asynchronous call ended by Call::cancel(), or by the last copy of its
                      ///< handle going, before its answer was complete (see Call.h).
};

/// A stable word for a kind, for logs, messages and machine-read output
/// alike (the command line prints these in its traces, its JSON and its
/// check): "none", "invalid-argument", "resolve", "connect", "tls",
/// "timeout", "transport", "body-too-large", "status", "missing-member",
/// "refused", "malformed-answer", "cancelled". Each is one lower-case token (letters and
/// dashes); they do not change between releases, and a kind added later gets
/// a word of its own.
/// @param kind the kind.
/// @return a static NUL-terminated text; "unknown" for a value outside the
///         enumeration.
constexpr const char* to_string(Failure kind) noexcept {
    switch (kind) {
        case Failure::None:
            return "none";
        case Failure::InvalidArgument:
            return "invalid-argument";
        case Failure::Resolve:
            return "resolve";
        case Failure::Connect:
            return "connect";
        case Failure::Tls:
            return "tls";
        case Failure::Timeout:
            return "timeout";
        case Failure::Transport:
            return "transport";
        case Failure::BodyTooLarge:
            return "body-too-large";
        case Failure::Status:
            return "status";
        case Failure::MissingMember:
            return "missing-member";
        case Failure::Refused:
            return "refused";
        case Failure::MalformedAnswer:
            return "malformed-answer";
        case Failure::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace vantrel

#pragma pop_macro("Status")
#pragma pop_macro("None")

#endif
