// Console output through the host for the duration of one host call:
// std::cout is re-pointed to a buffer that hands whole lines to mexPrintf,
// and the C printf family (linked through wrappers, see CMakeLists.txt)
// goes the same way, so evalc, diary and MATLAB's command window see what
// the module prints, in the order it was printed. std::cerr is left alone.
#pragma once

namespace gateway {

class ConsoleRedirect {
 public:
  ConsoleRedirect();
  // Hands any pending text to the host and restores std::cout.
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;
};

// True while a redirect is installed and the caller is the host's thread.
bool consoleRedirected();
// Hands the text std::cout holds so far to the host (keeps the order of
// std::cout and printf output).
void flushConsole();
// Prints text through the host (pending std::cout text first).
void hostWrite(const char* text, unsigned long length);

}  // namespace gateway
