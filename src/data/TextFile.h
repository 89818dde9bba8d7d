// Opening and writing whole text files the way every loader and saver of
// the data, model and features files does.
#pragma once

#include <fstream>
#include <iostream>

// Opens `name` for reading. When it cannot be opened (or is null), writes
// `missing` followed by the name as one line on the standard error stream
// and returns false.
inline bool openTextInput(std::ifstream& file, const char* name, const char* missing) {
  if (name) file.open(name);
  if (file.is_open()) return true;
  std::cerr << missing << (name ? name : "") << "\n";
  return false;
}

// Writes the file `name` whole (truncating it) through write(stream), which
// returns 0 on success. 1 when the name is null, the file cannot be opened,
// write reports a failure or the stream fails; else 0.
template <class Write>
int saveTextFile(const char* name, Write write) {
  if (!name) return 1;
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  if (!file.is_open()) return 1;
  const int result = write(file);
  file.close();
  return result != 0 || file.fail() ? 1 : 0;
}
