// Caps the process's address space a little above its current size for the
// lifetime of the object, so that a large allocation fails with
// std::bad_alloc. Not usable under AddressSanitizer (it reserves huge
// shadow regions): available() is false there.
#pragma once

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TEST_ASAN 1
#endif
#endif

class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(unsigned long long headroomBytes) {
#ifndef QUORVEL_TEST_ASAN
    if (getrlimit(RLIMIT_AS, &saved_) != 0) return;
    const unsigned long long current = currentSize();
    if (current == 0) return;
    rlimit capped = saved_;
    capped.rlim_cur = current + headroomBytes;
    if (saved_.rlim_max != RLIM_INFINITY && capped.rlim_cur > saved_.rlim_max) return;
    active_ = setrlimit(RLIMIT_AS, &capped) == 0;
#else
    (void)headroomBytes;
#endif
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  bool available() const {
    return active_;
  }

 private:
  static unsigned long long currentSize() {
    unsigned long long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  }

  rlimit saved_{};
  bool active_ = false;
};
