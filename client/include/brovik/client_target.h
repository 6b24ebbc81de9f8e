#pragma once

#include <string>
#include <string_view>

namespace brovik::client {

// The element an element method acts on: a CSS selector (a plain string converts to one, so
// `ClickElement(tab, "#go")` reads as before) or a ref from a snapshot (`Target::Ref("e14")`).
// A selector is sent as `selector` (`source`, `target` for drag and drop), a ref as `ref`
// (`source-ref`, `target-ref`).
class Target {
 public:
  Target(std::string_view selector) : value_(selector) {}
  Target(const char* selector) : value_(selector) {}
  Target(const std::string& selector) : value_(selector) {}

  static Target Ref(std::string_view ref) {
    Target target(ref);
    target.isRef_ = true;
    return target;
  }

  bool isRef() const { return isRef_; }
  // The selector or the ref, as given.
  const std::string& value() const { return value_; }

 private:
  std::string value_;
  bool isRef_ = false;
};

}  // namespace brovik::client
