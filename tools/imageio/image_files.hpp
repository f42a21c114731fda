// The image files of a run: files named on the command line as they are,
// folders walked for the files whose names end in an image extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zuraru/image.hpp"

namespace zuraru::imageio {

// One input of a run. A problem (a folder that cannot be listed or holds no
// image) is reported in the input's place instead of reading it.
struct ImageInput {
  std::filesystem::path path;
  std::optional<ImageError> problem;
};

// A file that a folder walk leaves out, and why.
struct SkippedFile {
  std::filesystem::path path;
  std::string reason;
};

// The argument "-": one image read from standard input (a file of that
// name is "./-").
bool IsStandardInput(const std::filesystem::path& path);

// The bytes of standard input up to `at_most`; `complete` is false when
// there were more, `failed` when it could not be read.
struct StandardInput {
  std::vector<std::uint8_t> bytes;
  bool complete = true;
  bool failed = false;
};
StandardInput ReadStandardInput(std::uintmax_t at_most);

// .png .tif .tiff .pbm .pgm .ppm .pnm .pam .bmp .jpg .jpeg .gif .webp, in
// any case.
bool HasImageExtension(const std::filesystem::path& file);
// The extensions, separated by spaces.
std::string ImageExtensionsText();

// The image files under `folder`, recursively, each level in byte order of
// the names; names starting with '.' are skipped, symbolic links followed
// (each folder once). Entries with an image extension are taken even when
// they cannot be opened, so that the reader reports them. Every other
// entry is added to `skipped` when it is given.
std::vector<ImageInput> ImagesInFolder(const std::filesystem::path& folder,
                                       std::vector<SkippedFile>* skipped = nullptr);

// The arguments in order, each folder replaced by ImagesInFolder. "-"
// stands for standard input, which can be read once: a second "-" is an
// input with a problem.
std::vector<ImageInput> CollectImages(const std::vector<std::string>& arguments,
                                      std::vector<SkippedFile>* skipped = nullptr);

}  // namespace zuraru::imageio
