#pragma once

// An element's text, the one rule every read of it follows: form fields give their value, or
// their placeholder when the value is empty; a select gives the texts of its selected options
// joined by ","; a node without a tag name gives its textContent; any other element its
// rendered text (innerText). Always a string.
//
// A page function that reads many elements at once calls it as `elementText(node)`:
//
//   const script = std::string("(selector) => { const elementText = ") +
//                  std::string(cdp::kElementTextFunction) + "; ... }";
//
// and a read of one element as `function() { return (<kElementTextFunction>)(this); }`.

#include <string_view>

namespace brovik::cdp {

inline constexpr std::string_view kElementTextFunction = R"((node) => {
  let text;
  if (!node.tagName) {
    text = node.textContent;
  } else {
    switch (node.tagName.toLowerCase()) {
      case 'input':
      case 'textarea':
        text = node.value || node.placeholder || '';
        break;
      case 'select':
        text = Array.from(node.selectedOptions, (option) => option.innerText).join(',');
        break;
      default:
        text = typeof node.innerText === 'string' ? node.innerText : node.textContent;
    }
  }
  return typeof text === 'string' ? text : '';
})";

}  // namespace brovik::cdp
