#ifndef KESTOVAL_UI_JS_STRING_H_
#define KESTOVAL_UI_JS_STRING_H_

#include <string>
#include <string_view>

namespace kestoval {

// `bytes` as a double-quoted JavaScript string literal that is itself valid UTF-8, so it can
// be placed in a script handed to the page. Well-formed UTF-8 sequences stand for their
// characters; every other byte stands for the character of the same number (U+0000 to
// U+00FF), so no byte is lost. Quotes, backslashes, control characters and the two line
// separators U+2028 and U+2029 are escaped.
std::string JsStringLiteral(std::string_view bytes);

// Appends JsStringLiteral(bytes) to `out`.
void AppendJsStringLiteral(std::string_view bytes, std::string* out);

}  // namespace kestoval

#endif  // KESTOVAL_UI_JS_STRING_H_
