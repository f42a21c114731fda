/*
 * Turns command-line arguments into an ordered list of image inputs without opening any image.
 * CollectImages takes the arguments in turn: a folder goes through ImagesInFolder into the
 * recursive Walk, and other paths are taken as given. One WalkState passes through the whole
 * recursion and gathers the images, the left-out files and the folders already seen. A folder that
 * cannot be listed does not stop the run but becomes an input that carries a problem.
 */
#include "imageio/image_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

namespace zuraru::imageio {
namespace {

ImageError Problem(ImageErrorKind kind, std::string detail) { return ImageError{kind, std::move(detail)}; }

constexpr std::array<std::string_view, 13> kExtensions = {".png", ".tif", ".tiff", ".pbm",  ".pgm", ".ppm", ".pnm",
                                                          ".pam", ".bmp", ".jpg",  ".jpeg", ".gif", ".webp"};

std::string Lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct WalkState {
  // Canonical paths, so that a folder reached through differently named links counts as the same
  // one.
  std::set<std::filesystem::path> visited;
  std::vector<ImageInput> images;
  std::vector<SkippedFile>* skipped;

  void Skip(const std::filesystem::path& path, std::string reason) {
    if (skipped) skipped->push_back({path, std::move(reason)});
  }
};

void Walk(const std::filesystem::path& folder, WalkState& state) {
  auto& images = state.images;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(folder, ec);
  // Entered before the entries are walked, so a link to a parent folder ends here instead of
  // recursing forever. When canonical fails, the listing below decides whether the folder is
  // usable.
  if (!ec && !state.visited.insert(canonical).second) {
    state.Skip(folder, "a link back to a folder already walked");
    return;
  }

  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // An error midway drops the entries read so far: the folder gives one problem, not a partial
  // list.
  if (ec) {
    images.push_back({folder, Problem(ImageErrorKind::Unreadable, "cannot list the folder: " + ec.message())});
    return;
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') {
      state.Skip(entry.path(), "hidden: the name starts with '.'");
      continue;
    }
    std::error_code type_ec;
    // A failed type query gives false, so a broken link named "a.png" is still taken as an image.
    if (entry.is_directory(type_ec))
      Walk(entry.path(), state);
    else if (HasImageExtension(entry.path()))
      images.push_back({entry.path(), std::nullopt});
    else
      state.Skip(entry.path(), "not named as an image (" + ImageExtensionsText() + ")");
  }
}

}  // namespace

bool IsStandardInput(const std::filesystem::path& path) { return path.native() == "-"; }

StandardInput ReadStandardInput(std::uintmax_t at_most) {
  StandardInput input;
  std::array<std::uint8_t, 1 << 16> block;
  // One byte beyond the limit tells a larger input from one that fits.
  while (input.bytes.size() <= at_most) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), stdin);
    input.bytes.insert(input.bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    // A short read means end of input or an error, which ferror tells apart below.
    if (got < block.size()) break;
  }
  input.failed = std::ferror(stdin) != 0;
  // With a limit of 65536, exactly 65536 bytes lead to a second, empty read and stay complete; one
  // byte more does not.
  input.complete = input.bytes.size() <= at_most;
  return input;
}

bool HasImageExtension(const std::filesystem::path& file) {
  const auto extension = Lowercase(file.extension().string());
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string ImageExtensionsText() {
  std::string text;
  for (const auto extension : kExtensions) {
    if (!text.empty()) text += ' ';
    text += extension;
  }
  return text;
}

std::vector<ImageInput> ImagesInFolder(const std::filesystem::path& folder, std::vector<SkippedFile>* skipped) {
  WalkState state{{}, {}, skipped};
  Walk(folder, state);
  // A folder that could not be listed has already left its problem here, so it gets no second one.
  if (state.images.empty())
    state.images.push_back({folder, Problem(ImageErrorKind::NotAnImage, "the folder holds no file named as an image")});
  return std::move(state.images);
}

std::vector<ImageInput> CollectImages(const std::vector<std::string>& arguments, std::vector<SkippedFile>* skipped) {
  std::vector<ImageInput> images;
  bool standard_input_named = false;
  for (const auto& argument : arguments) {
    const std::filesystem::path path(argument);
    std::error_code ec;
    // Tested before is_directory, so "-" means standard input even where a folder has that name.
    if (IsStandardInput(path)) {
      if (standard_input_named)
        images.push_back(
            {path, Problem(ImageErrorKind::Unreadable, "standard input is read once, and it was named before")});
      else
        images.push_back({path, std::nullopt});
      standard_input_named = true;
    } else if (std::filesystem::is_directory(path, ec)) {
      auto found = ImagesInFolder(path, skipped);
      images.insert(images.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    } else {
      // Neither extension nor existence is checked: a missing path also lands here, without a
      // problem.
      images.push_back({path, std::nullopt});
    }
  }
  return images;
}

}  // namespace zuraru::imageio
