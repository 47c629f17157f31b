/*
 * Parses a text with TinyXML and walks the resulting tree with an explicit stack rather than
 * recursion. Only element nodes count and are descended into. The result is the deepest element
 * level, where a top-level element is level 1.
 */
#include "tests/support/tinyxml_depth.h"

#include <tinyxml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestoval::testing {

int TinyXmlDepth(const std::string& text) {
  const std::string padded = text + std::string(3, '\0');
  TiXmlDocument document;
  document.Parse(padded.c_str());
  int deepest = 0;
  // The document itself sits at depth 0, so its root element is recorded at depth 1.
  std::vector<std::pair<const TiXmlNode*, int>> pending = {{&document, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
      // Text, comment and declaration nodes are skipped, and their children are never visited.
      if (!child->ToElement()) continue;
      deepest = std::max(deepest, depth + 1);
      pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace kestoval::testing
