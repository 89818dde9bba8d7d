// Opening and writing whole text files the way every loader and saver of
// the data, model and features files does.
#pragma once

#include <fstream>
#include <iostream>
#include <memory>

#include "data/SafeFile.h"

// Opens `name` for reading. When it cannot be opened (or is null), writes
// `missing` followed by the name as one line on the standard error stream
// and returns false.
inline bool openTextInput(std::ifstream& file, const char* name, const char* missing) {
  if (name) file.open(name);
  if (file.is_open()) return true;
  std::cerr << missing << (name ? name : "") << "\n";
  return false;
}

// Writes the file `name` whole through write(stream), which returns 0 on
// success, via a temporary file that replaces the old one only when
// complete (SafeFile; inside a SafeFileBatch the replacing waits for the
// batch). `kind` names the file in the problem text. 1 when the name is
// null, the file cannot be created, write reports a failure or any write
// or the close fails (the old file is then left as it was); else 0.
template <class Write>
int saveTextFile(const char* name, const char* kind, Write write) {
  if (!name) return 1;
  std::unique_ptr<SafeFile> file(new SafeFile(kind));
  if (file->open(name, false) && write(file->stream()) != 0)
    file->stream().setstate(std::ios::failbit);
  return SafeFileBatch::complete(std::move(file)).empty() ? 0 : 1;
}
