/*
 * Builds command answers for the movie by joining fields with commas and passing the text to
 * ReplyToMovie; ReplyComplete fixes the reply name.
 */
#include "bridge/reply.h"

#include <string>

#include "bridge/envelope.h"

namespace kestoval {

void ReplyWithFields(MovieHost& movie, std::string_view name,
                     std::initializer_list<std::string_view> fields) {
  std::string text;
  bool first = true;
  for (std::string_view field : fields) {
    // A comma goes only between fields, so {"A", ""} gives "A," and an empty list gives empty
    // text.
    if (!first) text += ',';
    text += field;
    first = false;
  }
  ReplyToMovie(movie, name, text);
}

void ReplyComplete(MovieHost& movie, std::initializer_list<std::string_view> fields) {
  ReplyWithFields(movie, kCompleteEvent, fields);
}

}  // namespace kestoval
