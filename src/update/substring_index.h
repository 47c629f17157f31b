#ifndef KESTOVAL_UPDATE_SUBSTRING_INDEX_H_
#define KESTOVAL_UPDATE_SUBSTRING_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestoval {

// Answers "does this text occur inside any of the added texts?" in time proportional to the
// text asked for, whatever the number of added texts: a generalized suffix automaton over
// them (any byte may occur in a text; nothing joins the texts, so no match spans two).
class SubstringIndex {
 public:
  SubstringIndex();

  // Adds `text` to the texts searched.
  void Add(std::string_view text);

  // True when `needle` occurs, byte for byte, inside at least one added text. The empty
  // needle occurs in every text, so it is found exactly when some text was added.
  bool Contains(std::string_view needle) const;

  // Number of automaton states, for measurements.
  size_t StateCount() const { return length_.size(); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t Target(uint32_t state, uint8_t byte) const;
  void SetTarget(uint32_t state, uint8_t byte, uint32_t target);
  uint32_t NewState(uint32_t length, uint32_t link);
  uint32_t Clone(uint32_t original, uint32_t length);
  uint32_t Extend(uint32_t last, uint8_t byte);

  // Per state: the length of its longest string, its suffix link and the head of its list
  // of outgoing edges. The root (state 0) keeps its edges in a direct table instead, since
  // nearly every walk starts there and it has the most edges.
  std::vector<uint32_t> length_;
  std::vector<uint32_t> link_;
  std::vector<uint32_t> first_edge_;
  std::array<uint32_t, 256> root_edges_;
  // Edges of the other states as singly linked lists in three parallel arrays.
  std::vector<uint8_t> edge_byte_;
  std::vector<uint32_t> edge_target_;
  std::vector<uint32_t> edge_next_;
  bool any_text_ = false;
};

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_SUBSTRING_INDEX_H_
