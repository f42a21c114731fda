#include "imageio/dataset.hpp"

#include <algorithm>
#include <fstream>
#include <string>

#include "zuraru/zuraru.hpp"

namespace zuraru::imageio {
namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::vector<LabelledImage> ReadFolderDataset(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> classes;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code type_ec;
    if (name.empty() || name[0] == '.' || !it->is_directory(type_ec)) continue;
    if (ClassOfText(name) < 0)
      throw DatasetError("dataset folder " + Quoted(it->path()) +
                         " is not named by one of the 33 class characters (帐 号 ... R M B -)");
    classes.push_back(it->path());
  }
  if (ec) throw DatasetError("cannot list the dataset folder " + Quoted(folder) + ": " + ec.message());
  if (classes.empty()) throw DatasetError("dataset folder " + Quoted(folder) + " has no class folders");
  std::sort(classes.begin(), classes.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

  std::vector<LabelledImage> images;
  for (const auto& class_folder : classes) {
    const int label = ClassOfText(class_folder.filename().string());
    for (auto& input : ImagesInFolder(class_folder)) images.push_back({std::move(input), label});
  }
  return images;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<LabelledImage> ReadListDataset(const std::filesystem::path& list) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(list, ec);
  if (ec) throw DatasetError("cannot read the list file " + Quoted(list) + ": " + ec.message());
  if (size > MaxListFileBytes)
    throw DatasetError("list file " + Quoted(list) + " has " + std::to_string(size) + " bytes; at most " +
                       std::to_string(MaxListFileBytes) + " are read");
  std::ifstream in(list, std::ios::binary);
  if (!in) throw DatasetError("cannot open the list file " + Quoted(list));

  const auto base = list.parent_path();
  std::vector<LabelledImage> images;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // byte order mark
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    const auto first = std::find_if_not(line.begin(), line.end(), IsBlank);
    if (first == line.end() || *first == '#') continue;
    const auto where = list.string() + ":" + std::to_string(number) + ": ";
    const auto label_start = line.find_last_of(" \t");
    if (label_start == std::string::npos || label_start < static_cast<std::size_t>(first - line.begin()))
      throw DatasetError(where + "expected a path and a character");
    const std::string text = line.substr(label_start + 1);
    const int label = ClassOfText(text);
    if (label < 0) throw DatasetError(where + "'" + text + "' is not one of the 33 class characters");
    std::string path_text(first, line.begin() + static_cast<std::ptrdiff_t>(label_start));
    while (!path_text.empty() && IsBlank(path_text.back())) path_text.pop_back();
    const std::filesystem::path path(path_text);
    images.push_back({ImageInput{path.is_absolute() ? path : base / path, std::nullopt}, label});
  }
  if (in.bad()) throw DatasetError("cannot read the list file " + Quoted(list));
  if (images.empty()) throw DatasetError("list file " + Quoted(list) + " names no images");
  return images;
}

}  // namespace

std::vector<LabelledImage> ReadDataset(const std::filesystem::path& dataset) {
  std::error_code ec;
  const auto status = std::filesystem::status(dataset, ec);
  if (ec || !std::filesystem::exists(status))
    throw DatasetError("dataset " + Quoted(dataset) + " not found" + (ec ? ": " + ec.message() : ""));
  if (std::filesystem::is_directory(status)) return ReadFolderDataset(dataset);
  return ReadListDataset(dataset);
}

}  // namespace zuraru::imageio
