#ifndef KESTOVAL_BRIDGE_REPLY_H_
#define KESTOVAL_BRIDGE_REPLY_H_

#include <initializer_list>
#include <string_view>

namespace kestoval {

class MovieHost;

// Sends `fields` joined by single commas under the reply name `name`.
void ReplyWithFields(MovieHost& movie, std::string_view name,
                     std::initializer_list<std::string_view> fields);

// The ordinary answer of a command: "COMPLETE_EVENT" with `fields`.
void ReplyComplete(MovieHost& movie, std::initializer_list<std::string_view> fields);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_REPLY_H_
