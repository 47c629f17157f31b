#ifndef KESTOVAL_BRIDGE_ENVELOPE_H_
#define KESTOVAL_BRIDGE_ENVELOPE_H_

#include <string>
#include <string_view>

namespace kestoval {

class MovieHost;

// Reply names of the movie protocol.
inline constexpr char kCompleteEvent[] = "COMPLETE_EVENT";
inline constexpr char kErrorReply[] = "ERROR";
inline constexpr char kUpdateProgress[] = "UPDATE_PROGRESS";

// The invoke request for `name` with the one string argument `text`, inserted unescaped.
std::string InvokeEnvelope(std::string_view name, std::string_view text);

// Parses an invoke request made by InvokeEnvelope: the name attribute, and the text
// between the first "<string>" and the last "</string>" taken raw. Returns false when the
// request has neither.
bool ParseInvokeEnvelope(std::string_view request, std::string* name, std::string* text);

// Sends one reply to the movie and drops the movie's answer.
void ReplyToMovie(MovieHost& host, std::string_view name, std::string_view text);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_ENVELOPE_H_
