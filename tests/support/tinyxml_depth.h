#ifndef KESTOVAL_TESTS_SUPPORT_TINYXML_DEPTH_H_
#define KESTOVAL_TESTS_SUPPORT_TINYXML_DEPTH_H_

#include <string>

namespace kestoval::testing {

// How deeply TinyXML nests the elements it builds from `text`, padded as ReadFileList pads
// it. Every element TinyXML starts stays in the tree, even when the parse fails. TinyXML
// recurses while parsing, so only shallow texts may be given.
int TinyXmlDepth(const std::string& text);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_TINYXML_DEPTH_H_
