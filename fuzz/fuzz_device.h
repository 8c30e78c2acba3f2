// What every fuzz target needs: a refusal to run outside the fake device
// root (they write at device paths), a quiet log, small file helpers, and a
// way to report a broken invariant as a crash libFuzzer keeps.
#ifndef VELTOCUST_FUZZ_FUZZ_DEVICE_H
#define VELTOCUST_FUZZ_FUZZ_DEVICE_H

#include <string>

namespace vcfuzz {

// Exits unless inside tests/harness/device-root.sh; drops every log line.
void EnterDevice(const char* program);

// Writes content (any bytes) at path, making the parent folders.
void WriteFile(const std::string& path, const std::string& content);
void RemoveFile(const std::string& path);

// The text a C string reader sees: up to the first NUL byte.
std::string UpToNul(const std::string& bytes);

// Prints what broke and aborts, so that the input is saved as a crash.
[[noreturn]] void Broken(const std::string& what, const std::string& got, const std::string& want);

}  // namespace vcfuzz

#endif
