/*
 * Builds the XML invoke request that carries one reply to the movie, and reads such a request
 * back; the text goes in raw, with no escaping either way.
 */
#include "bridge/envelope.h"

#include "bridge/movie_host.h"

namespace kestoval {

namespace {
constexpr std::string_view kHead = "<invoke name=\"";
constexpr std::string_view kMiddle = "\" returntype=\"xml\"><arguments><string>";
constexpr std::string_view kTail = "</string></arguments></invoke>";
constexpr std::string_view kStringOpen = "<string>";
constexpr std::string_view kStringClose = "</string>";
}  // namespace

std::string InvokeEnvelope(std::string_view name, std::string_view text) {
  std::string request;
  // Sized exactly once, so the five appends make one allocation.
  request.reserve(kHead.size() + name.size() + kMiddle.size() + text.size() + kTail.size());
  request += kHead;
  request += name;
  request += kMiddle;
  request += text;
  request += kTail;
  return request;
}

bool ParseInvokeEnvelope(std::string_view request, std::string* name, std::string* text) {
  size_t name_start = request.find(kHead);
  if (name_start == std::string_view::npos) return false;
  name_start += kHead.size();
  // The name ends at the first quote after the head, so a name holding a quote is cut there.
  size_t name_end = request.find('"', name_start);
  if (name_end == std::string_view::npos) return false;
  // Replies are not escaped, so the argument runs to the last closing tag.
  size_t text_start = request.find(kStringOpen, name_end);
  // Searched from the end: InvokeEnvelope("A", "x</string>y") parses back to name A and text
  // x</string>y.
  size_t text_end = request.rfind(kStringClose);
  if (text_start == std::string_view::npos || text_end == std::string_view::npos) return false;
  text_start += kStringOpen.size();
  // Fails when the only closing tag lies before the opening one.
  if (text_end < text_start) return false;
  *name = std::string(request.substr(name_start, name_end - name_start));
  *text = std::string(request.substr(text_start, text_end - text_start));
  return true;
}

void ReplyToMovie(MovieHost& host, std::string_view name, std::string_view text) {
  host.CallFunction(InvokeEnvelope(name, text));
}

}  // namespace kestoval
