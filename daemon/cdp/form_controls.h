#pragma once

// Choosing options of select elements and handing files to file inputs.

#include <string>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/element.h"

namespace brovik::cdp {

// Focuses the select element and marks as selected the first option whose visible text
// contains `text` (case-sensitive; "" matches the first option), then fires a bubbling
// "input" and a bubbling "change" event, matched or not. Fails when no option matched or the
// element has no options.
Status chooseOptionByText(const Element& element, const std::string& text);

// `path` made absolute against the working directory and cleaned; "" gives the directory.
std::string absolutePath(const std::string& path);

// Sets the files of a file input (DOM.setFileInputFiles), each path made absolute first.
Status setInputFiles(const Element& element, const std::vector<std::string>& paths);

}  // namespace brovik::cdp
