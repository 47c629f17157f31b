#include "update/substring_index.h"

namespace kestoval {

SubstringIndex::SubstringIndex() {
  root_edges_.fill(kNone);
  NewState(0, kNone);
}

uint32_t SubstringIndex::NewState(uint32_t length, uint32_t link) {
  length_.push_back(length);
  link_.push_back(link);
  first_edge_.push_back(kNone);
  return static_cast<uint32_t>(length_.size() - 1);
}

uint32_t SubstringIndex::Target(uint32_t state, uint8_t byte) const {
  if (state == 0) return root_edges_[byte];
  for (uint32_t e = first_edge_[state]; e != kNone; e = edge_next_[e]) {
    if (edge_byte_[e] == byte) return edge_target_[e];
  }
  return kNone;
}

void SubstringIndex::SetTarget(uint32_t state, uint8_t byte, uint32_t target) {
  if (state == 0) {
    root_edges_[byte] = target;
    return;
  }
  for (uint32_t e = first_edge_[state]; e != kNone; e = edge_next_[e]) {
    if (edge_byte_[e] == byte) {
      edge_target_[e] = target;
      return;
    }
  }
  edge_byte_.push_back(byte);
  edge_target_.push_back(target);
  edge_next_.push_back(first_edge_[state]);
  first_edge_[state] = static_cast<uint32_t>(edge_byte_.size() - 1);
}

uint32_t SubstringIndex::Clone(uint32_t original, uint32_t length) {
  uint32_t clone = NewState(length, link_[original]);
  // The root is never cloned (a clone is always longer than its source's parent), so the
  // original's edges are in its list.
  for (uint32_t e = first_edge_[original]; e != kNone; e = edge_next_[e]) {
    edge_byte_.push_back(edge_byte_[e]);
    edge_target_.push_back(edge_target_[e]);
    edge_next_.push_back(first_edge_[clone]);
    first_edge_[clone] = static_cast<uint32_t>(edge_byte_.size() - 1);
  }
  return clone;
}

// One step of the generalized construction: `last` is the state of the prefix read so far
// of the current text; returns the state of that prefix followed by `byte`. When another
// text already made this transition, the existing state is reused (split if it also stands
// for longer strings), so no state is created that no text reaches.
uint32_t SubstringIndex::Extend(uint32_t last, uint8_t byte) {
  uint32_t existing = Target(last, byte);
  if (existing != kNone) {
    if (length_[existing] == length_[last] + 1) return existing;
    uint32_t clone = Clone(existing, length_[last] + 1);
    link_[existing] = clone;
    for (uint32_t p = last; p != kNone && Target(p, byte) == existing; p = link_[p]) {
      SetTarget(p, byte, clone);
    }
    return clone;
  }
  uint32_t current = NewState(length_[last] + 1, 0);
  uint32_t p = last;
  while (p != kNone && Target(p, byte) == kNone) {
    SetTarget(p, byte, current);
    p = link_[p];
  }
  if (p == kNone) return current;
  uint32_t q = Target(p, byte);
  if (length_[p] + 1 == length_[q]) {
    link_[current] = q;
    return current;
  }
  uint32_t clone = Clone(q, length_[p] + 1);
  for (; p != kNone && Target(p, byte) == q; p = link_[p]) SetTarget(p, byte, clone);
  link_[q] = clone;
  link_[current] = clone;
  return current;
}

void SubstringIndex::Add(std::string_view text) {
  any_text_ = true;
  uint32_t last = 0;
  for (char c : text) last = Extend(last, static_cast<uint8_t>(c));
}

bool SubstringIndex::Contains(std::string_view needle) const {
  if (!any_text_) return false;
  uint32_t state = 0;
  for (char c : needle) {
    state = Target(state, static_cast<uint8_t>(c));
    if (state == kNone) return false;
  }
  return true;
}

}  // namespace kestoval
