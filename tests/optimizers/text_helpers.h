// Reading a file whole and counting occurrences in captured text.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

// Content of the file, empty when it cannot be read.
inline std::string readFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Occurrences of what in text (overlapping ones counted).
inline std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}
