// The whole of a data file read into memory, or written from it, with
// failures named for the file: `Error` is the exception type of the file's
// kind, `name` what its messages call it ("rejection file 'x'").
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zuraru {

template <typename Error>
std::vector<std::byte> ReadDataFile(const std::filesystem::path& file, const std::string& name) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> stream(std::fopen(file.string().c_str(), "rb"));
  if (!stream) throw Error("cannot open " + name + ": " + std::strerror(errno));
  std::vector<std::byte> bytes;
  std::array<std::byte, 65536> chunk;
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream.get()))
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  // A folder opens as a file on some systems and fails only here.
  if (std::ferror(stream.get())) throw Error("cannot read " + name + ": " + std::strerror(errno));
  return bytes;
}

template <typename Error>
void WriteDataFile(const std::filesystem::path& file, std::span<const std::byte> bytes, const std::string& name) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw Error("cannot write " + name);
}

}  // namespace zuraru
