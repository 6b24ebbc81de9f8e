#pragma once

// What the keyboard actions share beyond keyboard.cpp.

#include <string>

namespace brovik {

// The physical key code of a key name (the name itself when the key table lacks it).
std::string getKeyCode(const std::string& key);

}  // namespace brovik
