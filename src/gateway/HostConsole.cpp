#include "gateway/HostConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>

#include "mex.h"

namespace gateway {

namespace {

// Collects what std::cout receives and hands it to mexPrintf line by line
// (and on every flush). Text written from another thread than the host's
// goes to the original buffer: mexPrintf may only be called from the host's
// thread. So does what the host itself writes to std::cout while it prints
// our text (Octave's console stream forwards to std::cout when it is not
// interactive): forwarding that again would never end.
class HostBuf : public std::streambuf {
 public:
  void install() {
    owner = std::this_thread::get_id();
    original = std::cout.rdbuf(this);
  }
  void remove() {
    flushPending();
    std::cout.rdbuf(original);
    original = nullptr;
  }
  bool installed() const { return original != nullptr; }
  bool onOwnerThread() const { return std::this_thread::get_id() == owner; }
  // True when text should go to the host: our thread, not from inside mexPrintf.
  bool toHost() const { return onOwnerThread() && !inHost; }

  void flushPending() {
    if (pending.empty() || inHost) return;
    std::string text;
    text.swap(pending);
    print(text.c_str());
  }

  void print(const char* text) {
    inHost = true;
    mexPrintf("%s", text);
    inHost = false;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (!toHost()) return original->sputc(ch);
    pending.push_back(ch);
    if (ch == '\n') flushPending();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!toHost()) return original->sputn(s, n);
    pending.append(s, static_cast<size_t>(n));
    if (n > 0 && std::memchr(s, '\n', static_cast<size_t>(n)) != nullptr) flushPending();
    return n;
  }
  int sync() override {
    if (!toHost()) return original->pubsync();
    flushPending();
    return 0;
  }

 private:
  std::streambuf* original = nullptr;
  std::thread::id owner;
  std::string pending;
  bool inHost = false;  // inside mexPrintf
};

HostBuf hostBuf;

}  // namespace

ConsoleRedirect::ConsoleRedirect() {
  if (!hostBuf.installed()) hostBuf.install();
}

ConsoleRedirect::~ConsoleRedirect() {
  if (hostBuf.installed()) hostBuf.remove();
}

bool consoleRedirected() {
  return hostBuf.installed() && hostBuf.toHost();
}

void flushConsole() {
  if (consoleRedirected()) hostBuf.flushPending();
}

void hostWrite(const char* text, unsigned long length) {
  flushConsole();
  std::string s(text, length);
  hostBuf.print(s.c_str());
}

}  // namespace gateway

#if defined(QUORVEL_WRAP_STDIO)
// The C printf family of the linked libraries, bound here by the linker's
// --wrap option: through the host during a call, else as usual.
extern "C" {
int __real_vprintf(const char* format, va_list args);
int __real_puts(const char* s);
int __real_putchar(int c);

namespace {

int formatToHost(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  gateway::hostWrite(text.data(), static_cast<unsigned long>(n));
  return n;
}

}  // namespace

int __wrap_vprintf(const char* format, va_list args) {
  if (!gateway::consoleRedirected()) return __real_vprintf(format, args);
  return formatToHost(format, args);
}

int __wrap_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __wrap_vprintf(format, args);
  va_end(args);
  return n;
}

int __wrap___printf_chk(int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __wrap_vprintf(format, args);
  va_end(args);
  return n;
}

int __wrap___vprintf_chk(int /*flag*/, const char* format, va_list args) {
  return __wrap_vprintf(format, args);
}

int __wrap_puts(const char* s) {
  if (!gateway::consoleRedirected()) return __real_puts(s);
  std::string line(s);
  line.push_back('\n');
  gateway::hostWrite(line.data(), static_cast<unsigned long>(line.size()));
  return 1;
}

int __wrap_putchar(int c) {
  if (!gateway::consoleRedirected()) return __real_putchar(c);
  const char ch = static_cast<char>(c);
  gateway::hostWrite(&ch, 1);
  return static_cast<unsigned char>(ch);
}
}
#endif
