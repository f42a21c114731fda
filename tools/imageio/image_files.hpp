// The image files of a run: files named on the command line as they are,
// folders walked for the files whose names end in an image extension.
#pragma once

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

// .png .tif .tiff .pbm .pgm .ppm .pnm .pam .bmp, in any case.
bool HasImageExtension(const std::filesystem::path& file);

// The image files under `folder`, recursively, each level in byte order of
// the names; names starting with '.' are skipped, symbolic links followed
// (each folder once). Entries with an image extension are taken even when
// they cannot be opened, so that the reader reports them.
std::vector<ImageInput> ImagesInFolder(const std::filesystem::path& folder);

// The arguments in order, each folder replaced by ImagesInFolder.
std::vector<ImageInput> CollectImages(const std::vector<std::string>& arguments);

}  // namespace zuraru::imageio
