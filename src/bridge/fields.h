#ifndef KESTOVAL_BRIDGE_FIELDS_H_
#define KESTOVAL_BRIDGE_FIELDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kestoval {

// The argument fields of a command: maximal runs of bytes other than the comma, untrimmed.
// Runs of commas and commas at either end give no empty field.
class Fields {
 public:
  explicit Fields(std::string_view text);

  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  // Field `index` (0 = first), or the empty text when the text has no such field.
  const std::string& operator[](size_t index) const;
  const std::vector<std::string>& all() const { return fields_; }

 private:
  std::vector<std::string> fields_;
};

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_FIELDS_H_
