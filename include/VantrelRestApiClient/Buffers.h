/// @file
/// The rule of every text buffer an operation writes, the capacities we
/// recommend for them, and decodedText() for the texts that arrive escaped.
///
/// **The buffer rule.** A text output is a buffer and its capacity, an
/// @c int of at least 0 (a negative one is refused before anything is sent).
/// The buffer must hold capacity + 1 bytes. The text is cut to the capacity,
/// counting UTF-8 bytes (so a cut may split a character), and always
/// NUL-terminated; bytes past that NUL are left alone unless the operation
/// says otherwise. A text with a NUL byte of its own is copied up to that
/// byte and NUL-filled from there to the cut, as @c strncpy does.
///
/// A cut is silent: the call still returns @c true. A token cut short is
/// refused by the service on the next call (status 401), far from the cause,
/// so give every buffer room to spare, for instance the capacities below. A
/// text whose length (@c strlen) equals the capacity may have been cut; a
/// caller that must know can pass a capacity one byte larger than the
/// longest text it accepts and treat a text of that length as too long.
///
/// **What the emulator sends.** vantrel-emulator makes wallet ids of 32 hex
/// characters, tokens of 64 hex characters, generated wallet passwords of 20
/// letters and digits, VPN passwords of 24 letters and digits and server
/// names of at most 19 bytes ("singapore.vpn.local"). A real service may
/// send longer ones; the capacities below leave room for that.
#ifndef VANTREL_REST_API_CLIENT_BUFFERS_H
#define VANTREL_REST_API_CLIENT_BUFFERS_H

#include <string>

#include "Export.h"

/// Names shared by both clients.
namespace vantrel {

/// Recommended capacity of a wallet id buffer (the emulator's are 32 bytes).
inline constexpr int kWalletIdCapacity = 64;

/// Recommended capacity of a token buffer (the emulator's are 64 bytes;
/// signed tokens of other services run to several hundred).
inline constexpr int kTokenCapacity = 1024;

/// Recommended capacity of a password buffer, the wallet's generated one or
/// a VPN region's (the emulator's are 20 and 24 bytes).
inline constexpr int kPasswordCapacity = 256;

/// Recommended capacity of a server address buffer: a host name has at most
/// 253 bytes.
inline constexpr int kServerCapacity = 256;

/// The service's own string behind a text that an operation writes in its
/// escaped form: the wallet id and password of
/// WalletRestApiClient::CreateWallet() and the server and password of
/// VpnRestApiClient::GetServerParameters() are the content of the JSON string
/// as it is written in JSON, where a quote or a backslash stays escaped (a
/// quote arrives as a backslash and the quote). decodedText() resolves every
/// escape that JSON defines (the backslash before a quote, a backslash, a
/// slash, b, f, n, r and t, and the u escapes with surrogate pairs) into
/// UTF-8. LoginToWallet() and the history already hand back decoded strings:
/// they need no call.
///
/// A text that is not the content of a well-formed JSON string (a backslash
/// at the end or before any other character, a cut or lone u escape, an
/// unescaped quote or control byte, bytes that are not UTF-8) is returned
/// unchanged, so a text from elsewhere never loses bytes here.
/// @param text a NUL-terminated text; a null pointer gives "".
/// @return the decoded string, or the text itself as above.
VANTREL_REST_API_CLIENT_EXPORT std::string decodedText(const char* text);

}  // namespace vantrel

#endif
